#pragma once
// VTCompressionSession: encodes pixel buffers to H.264 ('avc1', libx264) or
// HEVC ('hvc1', libx265) on a thread of its own and hands each compressed
// frame to the output handler given with it: a sample of length-prefixed NAL
// units whose format description holds the parameter sets; frames that are
// not sync points carry kCMSampleAttachmentKey_NotSync.
// Any thread may call; one frame is compressed at a time, in submission
// order.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Plataforma/Video/BuferDePixeles.h"
#include "Plataforma/Video/MuestraComprimida.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {

namespace claveDeCompresion {
inline constexpr std::string_view tiempoReal = "RealTime";
inline constexpr std::string_view permitirReordenar = "AllowFrameReordering";
inline constexpr std::string_view priorizarVelocidad = "PrioritizeEncodingSpeedOverQuality";
inline constexpr std::string_view perfilYNivel = "ProfileLevel";
inline constexpr std::string_view maximizarEficiencia = "MaximizePowerEfficiency";
inline constexpr std::string_view intervaloMaximoDeClave = "MaxKeyFrameInterval";
inline constexpr std::string_view duracionMaximaEntreClaves = "MaxKeyFrameIntervalDuration";
inline constexpr std::string_view primariosDeColor = "ColorPrimaries";
inline constexpr std::string_view funcionDeTransferencia = "TransferFunction";
inline constexpr std::string_view matrizYCbCr = "YCbCrMatrix";
inline constexpr std::string_view tasaMedia = "AverageBitRate";
inline constexpr std::string_view limitesDeTasa = "DataRateLimits";
inline constexpr std::string_view cuadrosEsperados = "ExpectedFrameRate";
}  // namespace claveDeCompresion

namespace perfilYNivel {
inline constexpr std::string_view h264AltoRestringido = "H264_ConstrainedHigh_AutoLevel";
inline constexpr std::string_view hevcPrincipal = "HEVC_Main_AutoLevel";
inline constexpr std::string_view hevcPrincipal444 = "HEVC_Main444_AutoLevel";
inline constexpr std::string_view hevcPrincipal44410 = "HEVC_Main44410_AutoLevel";
}  // namespace perfilYNivel

// kCVImageBuffer{ColorPrimaries,TransferFunction,YCbCrMatrix}_ITU_R_709_2.
inline constexpr std::string_view colorITU709 = "ITU_R_709_2";

// kVTEncodeInfo_FrameDropped.
inline constexpr std::uint32_t cuadroDescartado = 1u << 1;

struct RequisitosDelCodificador {
  bool requiereHardware = false;  // kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder
};

struct OpcionesDeCuadro {
  bool forzarClave = false;  // kVTEncodeFrameOptionKey_ForceKeyFrame
};

// Status, info flags, and the sample (none when the frame was dropped or
// failed). Runs on the session's thread.
using ManejadorDeCompresion =
    std::function<void(EstadoDeVideo estado, std::uint32_t banderas, std::shared_ptr<MuestraComprimida> muestra)>;

class SesionDeCompresion {
 public:
  static std::expected<std::shared_ptr<SesionDeCompresion>, EstadoDeVideo> crear(
      std::int32_t ancho, std::int32_t alto, TipoDeCodec tipo, RequisitosDelCodificador requisitos);
  ~SesionDeCompresion();
  SesionDeCompresion(const SesionDeCompresion&) = delete;
  SesionDeCompresion& operator=(const SesionDeCompresion&) = delete;

  // VTSessionSetProperty. Rate properties (average bit rate, data-rate
  // limits, expected frame rate) apply from the next frame; the others from
  // the library's start, at preparation or the first frame.
  EstadoDeVideo fijarPropiedad(std::string_view clave, ValorDePropiedadDeVideo valor);
  // VTSessionCopyProperty.
  std::optional<ValorDePropiedadDeVideo> propiedad(std::string_view clave) const;

  EstadoDeVideo prepararParaCodificar();

  // VTCompressionSessionEncodeFrameWithOutputHandler. The buffer must have
  // the session's size. Waits while the session has several frames queued,
  // as a busy hardware encoder makes its caller wait.
  EstadoDeVideo codificarCuadro(std::shared_ptr<BuferDePixeles> imagen, TiempoCM presentacion, TiempoCM duracion,
                                OpcionesDeCuadro opciones, ManejadorDeCompresion manejador);

  // VTCompressionSessionCompleteFrames: returns once every submitted frame
  // went through its handler.
  EstadoDeVideo completarCuadros();

  // VTCompressionSessionInvalidate: frames still queued are dropped without
  // their handler; once this returns no handler runs any more. Safe from a
  // handler.
  void invalidar();

  std::int32_t ancho() const noexcept;
  std::int32_t alto() const noexcept;
  TipoDeCodec tipo() const noexcept;

  struct Interno;

 private:
  explicit SesionDeCompresion(std::shared_ptr<Interno> interno) : interno_(std::move(interno)) {}
  std::shared_ptr<Interno> interno_;
};

}  // namespace zv::plataforma
