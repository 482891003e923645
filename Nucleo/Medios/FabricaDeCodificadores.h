#pragma once
// The host's video encoder factory for WebRTC: advertises full-colour HEVC,
// HEVC Main and H.264, in that order, and makes a CodificadorVT for the one
// WebRTC settles on.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Nucleo/Medios/CodecDeVideo.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace zv {

// The codec kind of a WebRTC codec description, or none.
std::optional<CodecDeVideo> codecPara(const webrtc::SdpVideoFormat& descripcion);

// The description advertised for one kind, shared with the decoder factory.
webrtc::SdpVideoFormat descripcionDe(CodecDeVideo codec);

// A parameter map written for log lines: ["clave": "valor", ...], or [:].
std::string textoDeParametros(const webrtc::SdpVideoFormat::Parameters& parametros);

class FabricaDeCodificadores final : public webrtc::VideoEncoderFactory {
 public:
  FabricaDeCodificadores() = default;

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat& descripcion) override;

  // Any thread: every live encoder's next frame is a key frame.
  static void pedirCuadroCompleto();
};

}  // namespace zv
