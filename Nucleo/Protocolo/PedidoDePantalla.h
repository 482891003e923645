#pragma once
// A viewer's request for a screen of a certain size, and what pixel size and
// scale factor it stands for on this host.

#include <cstdint>
#include <expected>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {

struct PedidoDePantalla {
  enum class Modo : std::uint8_t {
    pantalla,        // the viewer's area in ancho, alto, escala
    laDelAnfitrion,  // the host keeps its own size
    personalizada,   // the custom point size as it is
    nativa,          // the custom point size grown to the smallest the Mac accepts
  };

  std::uint8_t indice = 0;  // 0 the main screen, 1 to 3 the extra ones
  std::uint32_t ancho = 0;  // the viewer's area in pixels
  std::uint32_t alto = 0;
  std::uint8_t escala = 0;  // the viewer's pixels per point
  std::uint16_t cuadrosPorSegundo = 0;
  Modo modo = Modo::pantalla;
  std::uint16_t anchoPersonalizado = 0;  // points, for personalizada and nativa
  std::uint16_t altoPersonalizado = 0;

  struct Resuelta {
    std::uint32_t ancho = 0;
    std::uint32_t alto = 0;
    std::uint8_t escala = 1;
    bool operator==(const Resuelta&) const = default;
  };

  // The pixel size and scale factor the request stands for; 0 by 0 when it
  // names no size of the viewer's. `retina` is the viewer's preference.
  Resuelta pantalla(bool retina) const;
  bool cabe(std::int64_t escalaDelEscritorio, bool retina) const;
  // The scale asked for, unchanged, when the request names no size.
  std::int64_t escalaQueCabe(std::int64_t escalaDelEscritorio, bool retina) const;

  // 17 bytes: indice, ancho u32, alto u32, escala, cuadrosPorSegundo u16,
  // modo, anchoPersonalizado u16, altoPersonalizado u16.
  void escribir(Bytes& en) const;
  static std::expected<PedidoDePantalla, ErrorDeProtocolo> leer(LectorDeMensaje& de);

  bool operator==(const PedidoDePantalla&) const = default;
};

template <>
inline constexpr std::uint8_t numeroDeCasos<PedidoDePantalla::Modo> = 4;

}  // namespace zv
