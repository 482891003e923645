#pragma once
// The Mac's text field that has the keyboard focus, so the viewer can show
// its keyboard and follow the insertion point.

#include <cstdint>
#include <expected>
#include <optional>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {

// In points, origin at the top-left corner of the shared screen.
struct RectanguloEnPuntos {
  float x = 0, y = 0, ancho = 0, alto = 0;
  bool operator==(const RectanguloEnPuntos&) const = default;
};

struct CampoDeTexto {
  enum class Tipo : std::uint8_t {
    ninguno,  // no text field has the focus
    texto,
    seguro,  // a password field
  };

  Tipo tipo = Tipo::ninguno;
  std::optional<RectanguloEnPuntos> cursor;   // the insertion point or selection
  std::optional<RectanguloEnPuntos> marco;    // the field's frame
  float pantallaAncho = 0, pantallaAlto = 0;  // the space both rectangles are in

  static CampoDeTexto ninguno(float pantallaAncho, float pantallaAlto) {
    return CampoDeTexto{Tipo::ninguno, std::nullopt, std::nullopt, pantallaAncho, pantallaAlto};
  }

  // Always 42 bytes: tipo, flags (1 cursor, 2 marco), both rectangles (zeros
  // when absent), the screen size.
  void escribir(Bytes& en) const;
  static std::expected<CampoDeTexto, ErrorDeProtocolo> leer(LectorDeMensaje& de);

  bool operator==(const CampoDeTexto&) const = default;
};

template <>
inline constexpr std::uint8_t numeroDeCasos<CampoDeTexto::Tipo> = 3;

}  // namespace zv
