/*
 * Translates between WebRTC codec descriptions and the program's codec kinds, and builds encoders
 * from the result. descripcionDe gives the description advertised for a kind, and codecPara reads
 * one back when WebRTC asks for an encoder, so the two must agree on names and profile-id. The
 * factory holds no state of its own: a key frame request goes to the encoders through a static
 * call.
 */
#include "Nucleo/Medios/FabricaDeCodificadores.h"

#include <algorithm>
#include <cctype>

#include "Nucleo/Medios/CodificadorVT.h"
#include "Nucleo/Protocolo/Diario.h"
#include "media/base/media_constants.h"

namespace zv {

// The name is compared in upper case, so "h265" and "H265" give the same kind. Any other codec
// name gives no value, which CreateVideoEncoder turns into a null encoder.
std::optional<CodecDeVideo> codecPara(const webrtc::SdpVideoFormat& descripcion) {
  std::string nombre = descripcion.name;
  std::transform(nombre.begin(), nombre.end(), nombre.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (nombre == "H264") return CodecDeVideo::h264;
  if (nombre != "H265") return std::nullopt;
  auto i = descripcion.parameters.find("profile-id");
  // Only profile-id "4" selects full colour. H265 without a profile-id, or with any other value,
  // counts as plain HEVC: "1" and a missing entry both give hevc.
  if (i != descripcion.parameters.end() && i->second == "4") return CodecDeVideo::hevcCompleto;
  return CodecDeVideo::hevc;
}

webrtc::SdpVideoFormat descripcionDe(CodecDeVideo codec) {
  switch (codec) {
    case CodecDeVideo::hevcCompleto:
      return webrtc::SdpVideoFormat(
          "H265", {{"level-id", "156"}, {"profile-id", "4"}, {"tier-flag", "0"}, {"tx-mode", "SRST"}});
    case CodecDeVideo::hevc:
      return webrtc::SdpVideoFormat(
          "H265", {{"level-id", "156"}, {"profile-id", "1"}, {"tier-flag", "0"}, {"tx-mode", "SRST"}});
    case CodecDeVideo::h264:
      break;
  }
  // H.264 is built after the switch, so every path returns a description.
  return webrtc::SdpVideoFormat(
      cricket::kH264CodecName,
      {{"profile-level-id", "640c34"}, {"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}});
}

std::string textoDeParametros(const webrtc::SdpVideoFormat::Parameters& parametros) {
  if (parametros.empty()) return "[:]";
  std::string r = "[";
  bool primero = true;
  for (const auto& [clave, valor] : parametros) {
    if (!primero) r += ", ";
    primero = false;
    r += "\"" + clave + "\": \"" + valor + "\"";
  }
  return r + "]";
}

std::vector<webrtc::SdpVideoFormat> FabricaDeCodificadores::GetSupportedFormats() const {
  std::vector<webrtc::SdpVideoFormat> r;
  for (auto codec : todosLosCodecs) r.push_back(descripcionDe(codec));
  return r;
}

std::unique_ptr<webrtc::VideoEncoder> FabricaDeCodificadores::CreateVideoEncoder(
    const webrtc::SdpVideoFormat& descripcion) {
  RegistroNucleo::diario().info("WebRTC pide codificador " + descripcion.name + " " +
                                textoDeParametros(descripcion.parameters));
  const auto codec = codecPara(descripcion);
  if (!codec) return nullptr;
  return CodificadorVT::paraWebRTC(CodificadorVT::crear(*codec));
}

void FabricaDeCodificadores::pedirCuadroCompleto() { CodificadorVT::forzarClaveEnTodos(); }

}  // namespace zv
