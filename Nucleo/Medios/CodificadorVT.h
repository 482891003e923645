#pragma once
// The hardware video encoder as WebRTC's video encoder: compresses the
// captured frames through a VideoToolbox compression session (real time,
// no frame reordering, key frames when asked) and hands each one back to
// WebRTC as Annex B, with the parameter sets before every key frame.
// WebRTC calls it on its encoder thread; the session delivers on its own.
//
// WebRTC owns its encoder through a unique pointer, while the live-encoder
// registry and the session's output handlers must hold it weakly: so the
// encoder itself is shared, and WebRTC gets `paraWebRTC(...)`, which stops
// the encoder's deliveries before WebRTC lets go of it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Nucleo/Medios/CodecDeVideo.h"
#include "Plataforma/Video/DescripcionDeFormato.h"
#include "Plataforma/Video/MuestraComprimida.h"
#include "Plataforma/Video/SesionDeCompresion.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace zv {

// The codec-specific information sent with HEVC frames.
struct InformacionDelCodec : webrtc::CodecSpecificInfo {
  InformacionDelCodec();
};

class CodificadorVT final : public webrtc::VideoEncoder, public std::enable_shared_from_this<CodificadorVT> {
 public:
  struct Debil {
    std::weak_ptr<CodificadorVT> valor;
  };

  // init(codec:): a new encoder, entered in the live-encoder registry.
  static std::shared_ptr<CodificadorVT> crear(CodecDeVideo codec);
  // The object WebRTC owns for that encoder.
  static std::unique_ptr<webrtc::VideoEncoder> paraWebRTC(std::shared_ptr<CodificadorVT> codificador);

  // Any thread: every live encoder's next frame becomes a key frame.
  static void forzarClaveEnTodos();
  // A copy of the registry, gone encoders included (tests).
  static std::vector<Debil> vivos();

  ~CodificadorVT() override;

  // webrtc::VideoEncoder, on WebRTC's encoder thread.
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
  using webrtc::VideoEncoder::InitEncode;
  int InitEncode(const webrtc::VideoCodec* ajustes, const webrtc::VideoEncoder::Settings& otros) override;
  int32_t Release() override;
  int32_t Encode(const webrtc::VideoFrame& cuadro, const std::vector<webrtc::VideoFrameType>* tipos) override;
  void SetRates(const RateControlParameters& parametros) override;
  void OnPacketLossRateUpdate(float perdida) override;
  void OnRttUpdate(int64_t idaYVueltaMs) override;
  void OnLossNotification(const LossNotification& aviso) override;
  EncoderInfo GetEncoderInfo() const override;

  CodecDeVideo codec() const noexcept { return codec_; }

  // Ends the session: once this returns no delivery is under way, and none
  // comes until WebRTC starts the encoder again.
  void terminar();

  // Read-outs of the state the algorithms keep (tests).
  struct Estado {
    std::int32_t ancho, alto;
    std::uint32_t formatoDeEntrada, kbps, cuadrosPorSegundo;
    float perdida;
    std::int64_t idaYVueltaMs;
    bool forzarClave;
    std::shared_ptr<plataforma::SesionDeCompresion> sesion;
  };
  Estado estado() const;
  std::int64_t entregados() const;

 private:
  explicit CodificadorVT(CodecDeVideo codec);

  // With candado held.
  void crearSesion();
  void aplicarTasas();
  std::shared_ptr<plataforma::SesionDeCompresion> sesion(const plataforma::BuferDePixeles& pixeles);

  std::vector<plataforma::Bytes> conjuntosDeParametros(const plataforma::DescripcionDeFormato& formato) const;
  void entregarCuadro(const std::shared_ptr<plataforma::MuestraComprimida>& muestra, std::uint32_t rtp,
                      std::int64_t capturaMs);
  void alCompletar(plataforma::EstadoDeVideo estado, std::shared_ptr<plataforma::MuestraComprimida> muestra,
                   std::uint32_t rtp, std::int64_t capturaMs);

  const CodecDeVideo codec_;
  mutable std::mutex candado_;
  mutable std::mutex candadoDeSalida_;
  std::shared_ptr<plataforma::SesionDeCompresion> sesion_;  // candado_
  webrtc::EncodedImageCallback* alEntregar_ = nullptr;      // candadoDeSalida_
  std::int32_t ancho_ = 0;                                  // candado_
  std::int32_t alto_ = 0;                                   // candado_
  std::uint32_t formatoDeEntrada_ = 0;                      // candado_
  std::uint32_t kbps_ = 8000;                               // candado_
  std::uint32_t cuadrosPorSegundo_ = 60;                    // candado_
  bool avisoDeBufer_ = false;                               // encoder thread only
  std::int64_t entregados_ = 0;                             // candadoDeSalida_
  float perdida_ = 0;                                       // candado_
  std::int64_t idaYVueltaMs_ = 0;                           // candado_
  bool forzarClave_ = false;                                // candado_

  // A failing hardware encoder is reported once per run of failures, not at
  // frame rate: each flag is set by the first failure logged and cleared by
  // the next success of the same step.
  bool avisoDeCreacion_ = false;  // candado_
  bool avisoDeRechazo_ = false;   // encoder thread only
  bool avisoDeFallo_ = false;     // candadoDeSalida_
};

}  // namespace zv
