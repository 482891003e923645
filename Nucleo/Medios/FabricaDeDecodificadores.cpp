/*
 * Decides which codecs the viewer offers and builds the decoder for the one chosen. The colour
 * setting lives in one process-wide, mutex-guarded value, so it can be set before any factory
 * exists; it is read again each time the formats are listed.
 */
#include "Nucleo/Medios/FabricaDeDecodificadores.h"

#include <mutex>

#include "Nucleo/Medios/DecodificadorVT.h"
#include "Nucleo/Medios/FabricaDeCodificadores.h"
#include "Nucleo/Medios/SondaDeColor.h"
#include "Nucleo/Protocolo/Diario.h"

namespace zv {
namespace {

struct ColorPedido {
  std::mutex candado;
  Preferencias::Color color = Preferencias::Color::automatico;
};

ColorPedido& colorPedidoCompartido() {
  static ColorPedido c;
  return c;
}

}  // namespace

Preferencias::Color FabricaDeDecodificadores::colorPedido() {
  auto& c = colorPedidoCompartido();
  std::lock_guard bloqueo(c.candado);
  return c.color;
}

void FabricaDeDecodificadores::fijarColorPedido(Preferencias::Color color) {
  auto& c = colorPedidoCompartido();
  std::lock_guard bloqueo(c.candado);
  c.color = color;
}

std::vector<webrtc::SdpVideoFormat> FabricaDeDecodificadores::GetSupportedFormats() const {
  std::vector<webrtc::SdpVideoFormat> r;
  // The probe stands first in the condition, so it runs even when the setting is `bueno`.
  if (SondaDeColor::decodificaCompleto() && colorPedido() != Preferencias::Color::bueno)
    r.push_back(descripcionDe(CodecDeVideo::hevcCompleto));
  r.push_back(descripcionDe(CodecDeVideo::hevc));
  r.push_back(descripcionDe(CodecDeVideo::h264));
  return r;
}

std::unique_ptr<webrtc::VideoDecoder> FabricaDeDecodificadores::CreateVideoDecoder(
    const webrtc::SdpVideoFormat& descripcion) {
  RegistroNucleo::diario().info("WebRTC pide decodificador " + descripcion.name + " " +
                                textoDeParametros(descripcion.parameters));
  // The colour setting is not consulted here: it shapes only the advertised list, and a
  // full-colour description still gets its decoder.
  const auto codec = codecPara(descripcion);
  if (!codec) return nullptr;
  return std::make_unique<DecodificadorVT>(*codec);
}

}  // namespace zv
