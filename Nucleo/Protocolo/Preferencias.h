#pragma once
// The choices a viewer makes about one connection, sent to the host in eight
// bytes; the JSON form serves the viewer applications that store them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "Nucleo/Protocolo/ErrorDeJson.h"
#include "Nucleo/Protocolo/ErrorDeProtocolo.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {

struct Preferencias {
  // Colour quality; `bueno` keeps the viewer from offering 4:4:4 video.
  enum class Color : std::uint8_t { automatico, bueno, alto, maximo };
  static constexpr Color colores[] = {Color::automatico, Color::bueno, Color::alto, Color::maximo};

  Color color = Color::automatico;
  std::uint16_t cuadrosMaximos = 0;          // frames per second; 0 states no limit
  std::uint32_t anchoDeBandaMaximoKbps = 0;  // 0 states no limit
  bool pantallaVirtual = true;               // a virtual display made for the viewer
  bool retina = true;                        // double-density pixels where the size rules allow
  bool observar = false;                     // watch only: the host ignores input
  bool privacidad = false;                   // cover the Mac's own monitors
  bool portapapeles = true;
  bool sonido = true;

  // color, cuadrosMaximos u16, anchoDeBandaMaximoKbps u32, then one byte of
  // flags: 1 pantallaVirtual, 2 retina, 4 observar, 8 privacidad,
  // 16 portapapeles, 32 sonido.
  void escribir(Bytes& en) const;
  static std::expected<Preferencias, ErrorDeProtocolo> leer(LectorDeMensaje& de);

  // An object with exactly the nine fields, named after them; "color" is the
  // raw value. Reading needs all nine with their exact JSON types and ranges,
  // with no fallback; other keys are ignored.
  std::string json() const;
  static std::expected<Preferencias, ErrorDeJson> desdeJson(std::string_view texto);

  bool operator==(const Preferencias&) const = default;
};

template <>
inline constexpr std::uint8_t numeroDeCasos<Preferencias::Color> = 4;

}  // namespace zv

template <>
struct std::hash<zv::Preferencias> {
  std::size_t operator()(const zv::Preferencias& p) const noexcept;
};
