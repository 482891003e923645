#include "Nucleo/Red/FormatosDeLaOferta.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "media/base/codec.h"
#include "media/base/media_constants.h"

namespace zv {
namespace {

bool igualesSinMayusculas(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Retransmission, redundancy and error correction: they travel beside the
// media formats, not as one of them.
bool esAuxiliar(std::string_view nombre) {
  for (const char* n : {cricket::kRtxCodecName, cricket::kRedCodecName, cricket::kUlpfecCodecName,
                        cricket::kFlexfecCodecName}) {
    if (igualesSinMayusculas(nombre, n)) return true;
  }
  return false;
}

bool esRetransmisionDe(const cricket::VideoCodec& c, int tipo) {
  int asociado = -1;
  return igualesSinMayusculas(c.name, cricket::kRtxCodecName) &&
         c.GetParam(cricket::kCodecParamAssociatedPayloadType, &asociado) && asociado == tipo;
}

bool esElFormato(const cricket::VideoCodec& c, const webrtc::RtpCodecCapability& f) {
  return igualesSinMayusculas(c.name, f.name) && c.params == f.parameters;
}

// A dynamic payload type not yet used: the preferred one when it is free,
// else the first free of 96-127, then of 35-63 (64-95 would read as RTCP
// with the multiplexing every connection here has). -1 when none is left.
int tipoLibre(std::set<int>& usados, std::optional<int> preferido) {
  auto dinamico = [](int t) { return (t >= 96 && t <= 127) || (t >= 35 && t <= 63); };
  if (preferido && dinamico(*preferido) && usados.insert(*preferido).second) return *preferido;
  for (int t = 96; t <= 127; ++t)
    if (usados.insert(t).second) return t;
  for (int t = 35; t <= 63; ++t)
    if (usados.insert(t).second) return t;
  return -1;
}

struct Asignados {
  int tipo = -1;
  int retransmision = -1;
};

}  // namespace

void completarFormatosDeVideo(cricket::SessionDescription& oferta,
                              const std::vector<webrtc::RtpCodecCapability>& formatos) {
  std::vector<const webrtc::RtpCodecCapability*> medios;
  for (const auto& f : formatos)
    if (!esAuxiliar(f.name)) medios.push_back(&f);
  if (medios.size() < 2) return;

  // Payload types are shared by every bundled section: a new one must be new
  // to all of them.
  std::set<int> usados;
  for (const auto& contenido : oferta.contents()) {
    const auto* d = contenido.media_description();
    if (!d) continue;
    if (const auto* v = d->as_video())
      for (const auto& c : v->codecs()) usados.insert(c.id);
    if (const auto* a = d->as_audio())
      for (const auto& c : a->codecs()) usados.insert(c.id);
  }

  std::map<std::size_t, Asignados> asignados;  // by index in `medios`
  for (auto& contenido : oferta.contents()) {
    auto* d = contenido.media_description();
    auto* video = d ? d->as_video() : nullptr;
    if (!video) continue;
    auto codecs = video->codecs();
    bool cambiados = false;
    auto buscar = [&codecs](const webrtc::RtpCodecCapability& f) {
      return std::find_if(codecs.begin(), codecs.end(), [&f](const cricket::VideoCodec& c) { return esElFormato(c, f); });
    };
    for (std::size_t i = 0; i < medios.size(); ++i) {
      const auto& formato = *medios[i];
      if (buscar(formato) != codecs.end()) continue;
      auto hermano = std::find_if(codecs.begin(), codecs.end(), [&formato](const cricket::VideoCodec& c) {
        return igualesSinMayusculas(c.name, formato.name);
      });
      if (hermano == codecs.end()) continue;
      const bool conRetransmision = std::any_of(codecs.begin(), codecs.end(), [id = hermano->id](const auto& c) {
        return esRetransmisionDe(c, id);
      });

      auto& a = asignados[i];
      if (a.tipo < 0) {
        a.tipo = tipoLibre(usados, formato.preferred_payload_type ? std::optional<int>(*formato.preferred_payload_type)
                                                                  : std::nullopt);
      }
      if (a.tipo < 0) continue;
      cricket::VideoCodec nuevo(a.tipo, formato.name);
      nuevo.params.insert(formato.parameters.begin(), formato.parameters.end());
      nuevo.feedback_params = hermano->feedback_params;
      std::vector<cricket::VideoCodec> bloque{nuevo};
      if (conRetransmision) {
        if (a.retransmision < 0) a.retransmision = tipoLibre(usados, a.tipo + 1);
        if (a.retransmision >= 0) bloque.push_back(cricket::VideoCodec::CreateRtxCodec(a.retransmision, a.tipo));
      }

      // Right after the nearest earlier format of the factory's list that the
      // section holds, and after its retransmission format.
      std::size_t lugar = 0;
      for (std::size_t k = i; k-- > 0;) {
        auto anterior = buscar(*medios[k]);
        if (anterior == codecs.end()) continue;
        const int tipoAnterior = anterior->id;
        lugar = static_cast<std::size_t>(anterior - codecs.begin()) + 1;
        while (lugar < codecs.size() && esRetransmisionDe(codecs[lugar], tipoAnterior)) ++lugar;
        break;
      }
      codecs.insert(codecs.begin() + static_cast<std::ptrdiff_t>(lugar), bloque.begin(), bloque.end());
      cambiados = true;
    }
    if (cambiados) video->set_codecs(codecs);
  }
}

}  // namespace zv
