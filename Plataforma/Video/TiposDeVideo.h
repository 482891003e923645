#pragma once
// Shared vocabulary of the video stand-in (VideoToolbox, CoreMedia,
// CoreVideo): status codes, four-character pixel formats, codec types,
// media times and property values.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Plataforma/Fundacion/CuatroCaracteres.h"

namespace zv::plataforma {

// OSStatus: 0 is success, anything else an error.
using EstadoDeVideo = std::int32_t;

namespace errorDeVideo {
inline constexpr EstadoDeVideo propiedadNoAdmitida = -12900;
inline constexpr EstadoDeVideo parametro = -12902;
inline constexpr EstadoDeVideo sesionInvalida = -12903;
inline constexpr EstadoDeVideo sinDecodificador = -12906;
inline constexpr EstadoDeVideo sinCodificador = -12908;
inline constexpr EstadoDeVideo datosDefectuosos = -12909;
inline constexpr EstadoDeVideo fallaDelDecodificador = -12911;
inline constexpr EstadoDeVideo fallaDelCodificador = -12912;
inline constexpr EstadoDeVideo decodificadorNoDisponible = -12913;
inline constexpr EstadoDeVideo codificadorNoDisponible = -12915;
inline constexpr EstadoDeVideo bloqueInvalido = -12704;
inline constexpr EstadoDeVideo formatoInvalido = -12710;
inline constexpr EstadoDeVideo muestraInvalida = -12730;
}  // namespace errorDeVideo

namespace formatoDePixel {
// 32-bit BGRA, 8 bits per component.
inline constexpr std::uint32_t bgra = cuatroCaracteres("BGRA");
// Packed little-endian ARGB 2:10:10:10.
inline constexpr std::uint32_t l10r = cuatroCaracteres("l10r");
// 8-bit bi-planar 4:2:0, video range (NV12).
inline constexpr std::uint32_t v420 = cuatroCaracteres("420v");
}  // namespace formatoDePixel

enum class TipoDeCodec : std::uint32_t {
  h264 = cuatroCaracteres("avc1"),
  hevc = cuatroCaracteres("hvc1"),
};

// CMTime: value / timescale, or invalid.
struct TiempoCM {
  std::int64_t valor = 0;
  std::int32_t escala = 0;
  bool valido = false;
  static constexpr TiempoCM crear(std::int64_t valor, std::int32_t escala) { return {valor, escala, true}; }
  static constexpr TiempoCM invalido() { return {}; }
  bool operator==(const TiempoCM&) const = default;
};

// A CFType property value as the sessions take them.
using ValorDePropiedadDeVideo = std::variant<bool, std::int64_t, double, std::vector<double>, std::string>;

}  // namespace zv::plataforma
