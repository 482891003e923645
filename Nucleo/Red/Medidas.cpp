/*
 * Condenses a WebRTC statistics report in two passes over its objects. The first indexes the codec
 * objects by id, because the video objects of the second pass name their codec only by that id and
 * may come before it in the report. The helpers look members up by name and kind and give nothing
 * for one that cannot be used, so each figure falls back to a default. No state is kept between
 * calls: the caller hands the returned byte count back the next time.
 */
#include "Nucleo/Red/Medidas.h"

#include <map>
#include <optional>
#include <string_view>

#include "api/stats/rtc_stats.h"

namespace zv {

namespace {

using Miembro = webrtc::RTCStatsMemberInterface;

// A member that exists but holds no value is skipped, so callers see it as missing. The pointer
// belongs to `objeto` and lives no longer than it.
const Miembro* buscar(const webrtc::RTCStats& objeto, std::string_view nombre) {
  for (const Miembro* m : objeto.Members()) {
    if (m->is_defined() && nombre == m->name()) return m;
  }
  return nullptr;
}

// A value of another kind than the one asked for counts as missing.
std::optional<std::string> texto(const webrtc::RTCStats& objeto, std::string_view nombre) {
  const Miembro* m = buscar(objeto, nombre);
  if (!m || m->type() != Miembro::kString) return std::nullopt;
  return *m->cast_to<webrtc::RTCStatsMember<std::string>>();
}

// Widens each numeric kind to double; 64-bit counts stay exact up to 2^53. Texts and booleans
// count as missing.
std::optional<double> numero(const webrtc::RTCStats& objeto, std::string_view nombre) {
  const Miembro* m = buscar(objeto, nombre);
  if (!m) return std::nullopt;
  switch (m->type()) {
    case Miembro::kInt32:
      return *m->cast_to<webrtc::RTCStatsMember<int32_t>>();
    case Miembro::kUint32:
      return *m->cast_to<webrtc::RTCStatsMember<uint32_t>>();
    case Miembro::kInt64:
      return static_cast<double>(*m->cast_to<webrtc::RTCStatsMember<int64_t>>());
    case Miembro::kUint64:
      return static_cast<double>(*m->cast_to<webrtc::RTCStatsMember<uint64_t>>());
    case Miembro::kDouble:
      return *m->cast_to<webrtc::RTCStatsMember<double>>();
    default:
      return std::nullopt;
  }
}

std::optional<bool> verdad(const webrtc::RTCStats& objeto, std::string_view nombre) {
  const Miembro* m = buscar(objeto, nombre);
  if (!m || m->type() != Miembro::kBool) return std::nullopt;
  return *m->cast_to<webrtc::RTCStatsMember<bool>>();
}

// `que` must not be empty: an empty text is found at every position and the loop would not end.
void quitarTodos(std::string& s, std::string_view que) {
  for (auto p = s.find(que); p != std::string::npos; p = s.find(que, p)) s.erase(p, que.size());
}

}  // namespace

Condensado condensarEstadisticas(const webrtc::RTCStatsReport& informe, double bytesAntes, double segundos,
                                 int bitsPorComponente) {
  Condensado r;
  // Without a video object in the report the count passes on unchanged, and the rate below comes
  // out as 0.
  r.bytes = bytesAntes;

  std::map<std::string, std::string> codecs;
  for (const webrtc::RTCStats& objeto : informe) {
    if (std::string_view(objeto.type()) != "codec") continue;
    auto nombre = texto(objeto, "mimeType");
    if (!nombre) {
      codecs.erase(objeto.id());
      continue;
    }
    quitarTodos(*nombre, "video/");
    auto fmtp = texto(objeto, "sdpFmtpLine");
    // "video/H265" with "profile-id=4" in its format line is kept as "H265 4:4:4".
    if (fmtp && fmtp->find("profile-id=4") != std::string::npos) *nombre += " 4:4:4";
    codecs[objeto.id()] = *nombre;
  }

  auto& m = r.medidas;
  for (const webrtc::RTCStats& objeto : informe) {
    const std::string_view tipo = objeto.type();
    const bool entrante = tipo == "inbound-rtp";
    const auto clase = texto(objeto, "kind");
    if ((entrante || tipo == "outbound-rtp") && clase == "video") {
      // Only the first media section, the main screen, is measured.
      if (auto mid = texto(objeto, "mid"); mid && *mid != "0") continue;
      m.cuadrosPorSegundo = numero(objeto, "framesPerSecond").value_or(0);
      m.ancho = static_cast<std::int64_t>(numero(objeto, "frameWidth").value_or(0));
      m.alto = static_cast<std::int64_t>(numero(objeto, "frameHeight").value_or(0));
      r.bytes = numero(objeto, entrante ? "bytesReceived" : "bytesSent").value_or(bytesAntes);
      if (auto id = texto(objeto, "codecId")) {
        auto c = codecs.find(*id);
        m.codec = c == codecs.end() ? std::string() : c->second;
      }
      if (entrante && bitsPorComponente > 8) m.codec += " 10 bits";
      auto retraso = numero(objeto, "jitterBufferDelay");
      auto emitidos = numero(objeto, "jitterBufferEmittedCount");
      // Both members are running totals, the delay in seconds: 12.5 s over 500 emitted frames is
      // an average of 25 ms.
      if (retraso && emitidos && *emitidos > 0) m.colchonMs = *retraso / *emitidos * 1000;
    } else if (entrante && clase == "audio") {
      m.sonidoKB = numero(objeto, "bytesReceived").value_or(0) / 1000;
      m.energiaDelSonido = numero(objeto, "totalAudioEnergy").value_or(0);
      if (m.energiaDelSonido > 0 && !r.sonidoConEnergia) r.sonidoConEnergia.emplace(m.sonidoKB, m.energiaDelSonido);
    } else if (tipo == "candidate-pair" && verdad(objeto, "nominated") == true) {
      m.idaYVueltaMs = numero(objeto, "currentRoundTripTime").value_or(0) * 1000;
    }
  }

  // From 1,000,000 to 3,500,000 bytes in 2 s is 10 megabits per second. A count that went down, or
  // no time elapsed, leaves 0.
  if (segundos > 0 && r.bytes >= bytesAntes) m.megabitsPorSegundo = (r.bytes - bytesAntes) * 8 / segundos / 1'000'000;
  return r;
}

}  // namespace zv
