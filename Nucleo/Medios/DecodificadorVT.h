#pragma once
// The hardware video decoder as WebRTC's video decoder (viewer side): keeps
// a VideoToolbox decompression session that matches the stream's current
// parameter sets, decodes each Annex B frame synchronously and hands the
// picture to WebRTC as a native frame around the decoded pixel buffer.
// WebRTC calls it on its decoding thread, one call at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "Nucleo/Medios/CodecDeVideo.h"
#include "Plataforma/Video/DescripcionDeFormato.h"
#include "Plataforma/Video/MuestraComprimida.h"
#include "Plataforma/Video/SesionDeDescompresion.h"
#include "api/video_codecs/video_decoder.h"

namespace zv {

class DecodificadorVT final : public webrtc::VideoDecoder {
 public:
  // init(codec:).
  explicit DecodificadorVT(CodecDeVideo codec);
  ~DecodificadorVT() override;

  // Bit depth of the last format a decoder adopted, process-wide; 8 at start.
  static std::int64_t bitsPorComponente();

  // Also rebuilds the session of a decoder released before, for the format
  // it had.
  bool Configure(const Settings& ajustes) override;
  int32_t Decode(const webrtc::EncodedImage& imagen, bool faltanCuadros, int64_t renderMs) override;
  int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override;
  int32_t Release() override;
  DecoderInfo GetDecoderInfo() const override;
  const char* ImplementationName() const override;

  CodecDeVideo codec() const noexcept { return codec_; }
  // The pixel format asked of VideoToolbox for this codec kind.
  std::uint32_t formatoDeSalida() const noexcept;

  // Whether a unit of that codec is a parameter set (SPS/PPS, or VPS/SPS/PPS).
  static bool esConjunto(CodecDeVideo codec, const plataforma::Bytes& unidad);
  // One length-prefixed frame as a sample of that format; none on failure.
  static std::shared_ptr<plataforma::MuestraComprimida> muestra(
      const plataforma::Bytes& datos, const std::shared_ptr<const plataforma::DescripcionDeFormato>& formato);

  // Read-outs (tests).
  std::shared_ptr<const plataforma::DescripcionDeFormato> formatoActual() const;
  std::shared_ptr<plataforma::SesionDeDescompresion> sesionActual() const;
  std::int64_t decodificados() const;

 private:
  // With candado held.
  std::shared_ptr<plataforma::SesionDeDescompresion> sesion(const std::vector<plataforma::Bytes>& conjuntos);
  void crearSesion();

  std::expected<std::shared_ptr<const plataforma::DescripcionDeFormato>, plataforma::EstadoDeVideo> formato(
      const std::vector<plataforma::Bytes>& conjuntos) const;
  void alDecodificar(plataforma::EstadoDeVideo estado, std::shared_ptr<plataforma::BuferDePixeles> imagen,
                     std::int64_t nanosegundos, std::uint32_t rtp);

  const CodecDeVideo codec_;
  mutable std::mutex candado_;
  mutable std::mutex candadoDeSalida_;
  webrtc::DecodedImageCallback* alEntregar_ = nullptr;                // candadoDeSalida_
  std::shared_ptr<const plataforma::DescripcionDeFormato> formato_;   // candado_
  std::shared_ptr<plataforma::SesionDeDescompresion> sesion_;         // candado_
  std::int64_t decodificados_ = 0;                                    // candadoDeSalida_
};

}  // namespace zv
