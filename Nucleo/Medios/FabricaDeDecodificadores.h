#pragma once
// The viewer's video decoder factory for WebRTC: offers full-colour HEVC
// only when this Mac decodes it (SondaDeColor) and the viewer's colour
// setting allows it, then HEVC Main and H.264; makes a DecodificadorVT for
// the codec WebRTC settles on.

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_decoder_factory.h"

#include "Nucleo/Protocolo/Preferencias.h"

namespace zv {

class FabricaDeDecodificadores final : public webrtc::VideoDecoderFactory {
 public:
  FabricaDeDecodificadores() = default;

  // The viewer's colour choice; `bueno` withholds full-colour HEVC. Any thread.
  static Preferencias::Color colorPedido();
  static void fijarColorPedido(Preferencias::Color color);

  // Runs the 4:4:4 probe on the first call in the process.
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat& descripcion) override;
};

}  // namespace zv
