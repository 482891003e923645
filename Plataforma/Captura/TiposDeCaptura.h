#pragma once
// Shared vocabulary of the screen-capture stand-in (ScreenCaptureKit): its
// errors, the frame status, output types and the keys of a frame's
// information dictionary.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zv::plataforma {

// SCStreamError codes.
namespace errorDeCaptura {
inline constexpr int usuarioRechazo = -3801;
inline constexpr int falloAlIniciar = -3802;
inline constexpr int estadoParaIniciar = -3807;
inline constexpr int estadoParaDetener = -3808;
inline constexpr int estadoParaActualizar = -3809;
inline constexpr int estadoParaConfigurar = -3810;
inline constexpr int interno = -3811;
inline constexpr int parametroInvalido = -3812;
inline constexpr int sinListaDePantallas = -3814;
inline constexpr int sinFuente = -3815;
inline constexpr int detenidaPorElSistema = -3821;
}  // namespace errorDeCaptura

// An SCStreamError: its code, and its localized description as what().
class ErrorDeScreenCaptureKit : public std::runtime_error {
 public:
  explicit ErrorDeScreenCaptureKit(int codigo);
  ErrorDeScreenCaptureKit(int codigo, const std::string& texto) : std::runtime_error(texto), codigo_(codigo) {}
  int codigo() const noexcept { return codigo_; }

 private:
  int codigo_;
};

// SCFrameStatus.
enum class EstadoDeCuadro : std::int64_t {
  completo = 0,
  inactivo = 1,
  enBlanco = 2,
  suspendido = 3,
  iniciado = 4,
  detenido = 5,
};

// SCStreamOutputType.
enum class TipoDeSalida { pantalla, sonido, microfono };

// SCStreamFrameInfo keys.
namespace infoDeCuadro {
inline constexpr const char* estado = "SCStreamFrameInfoStatus";
inline constexpr const char* zonasCambiadas = "SCStreamFrameInfoDirtyRects";
inline constexpr const char* rectanguloDelContenido = "SCStreamFrameInfoContentRect";
inline constexpr const char* factorDeEscala = "SCStreamFrameInfoScaleFactor";
inline constexpr const char* momentoDePantalla = "SCStreamFrameInfoDisplayTime";
}  // namespace infoDeCuadro

// kCGColorSpaceSRGB.
inline constexpr const char* espacioDeColorSRGB = "kCGColorSpaceSRGB";

}  // namespace zv::plataforma
