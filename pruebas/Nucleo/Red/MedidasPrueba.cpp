/*
 * Checks how a WebRTC statistics report is condensed into a few figures for video, codec, sound
 * and round trip. Each test fills a hand-made report through the fixture's helpers and passes it
 * on with the previous byte count, the seconds elapsed and a bit depth. The byte count that comes
 * back is the base for the next call's rate, so several tests check it along with the figures.
 * Absent, mistyped and backward-running values are covered as well as ordinary ones.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Nucleo/Red/Medidas.h"
#include "api/stats/rtc_stats.h"
#include "api/stats/rtcstats_objects.h"

using zv::condensarEstadisticas;
using zv::Medidas;

namespace {

// A statistics object whose values have the wrong kinds, as a library of
// another version might deliver them.
class VideoRaro final : public webrtc::RTCStats {
 public:
  WEBRTC_RTCSTATS_DECL();
  explicit VideoRaro(std::string id)
      : RTCStats(std::move(id), 0),
        kind("kind"),
        framesPerSecond("framesPerSecond"),
        bytesReceived("bytesReceived"),
        frameWidth("frameWidth") {}
  // Only kind has the type of the real field. A string and a boolean stand where numbers belong,
  // and the width is a double instead of an integer.
  webrtc::RTCStatsMember<std::string> kind;
  webrtc::RTCStatsMember<std::string> framesPerSecond;
  webrtc::RTCStatsMember<bool> bytesReceived;
  webrtc::RTCStatsMember<double> frameWidth;
};
// The type name is the one real inbound streams carry, so a search by type name finds this object
// although its class is another. The members listed here are the ones the report can enumerate.
WEBRTC_RTCSTATS_IMPL(VideoRaro, webrtc::RTCStats, "inbound-rtp", &kind, &framesPerSecond, &bytesReceived, &frameWidth)

class MedidasPrueba : public ::testing::Test {
 protected:
  rtc::scoped_refptr<webrtc::RTCStatsReport> informe = webrtc::RTCStatsReport::Create();

  // An argument left out leaves the member unset, which is not the same as setting it to an empty
  // text.
  void codec(const std::string& id, std::optional<std::string> mime, std::optional<std::string> fmtp = {}) {
    auto c = std::make_unique<webrtc::RTCCodecStats>(id, 0);
    if (mime) c->mime_type = *mime;
    if (fmtp) c->sdp_fmtp_line = *fmtp;
    informe->AddStats(std::move(c));
  }
  // The report takes ownership, and the reference returned stays valid only while that report
  // lives. Tests use it to change values after the object has been added.
  webrtc::RTCInboundRTPStreamStats& entrante(const std::string& id, const std::string& clase) {
    auto s = std::make_unique<webrtc::RTCInboundRTPStreamStats>(id, 0);
    s->kind = clase;
    auto* p = s.get();
    informe->AddStats(std::move(s));
    return *p;
  }
  webrtc::RTCOutboundRTPStreamStats& saliente(const std::string& id) {
    auto s = std::make_unique<webrtc::RTCOutboundRTPStreamStats>(id, 0);
    s->kind = "video";
    auto* p = s.get();
    informe->AddStats(std::move(s));
    return *p;
  }
};

TEST_F(MedidasPrueba, VideoSalienteDeLaPrimeraSeccion) {
  codec("C1", "video/H264");
  auto& v = saliente("V");
  v.mid = "0";
  v.bytes_sent = 2'500'000;
  v.frames_per_second = 60.0;
  v.frame_width = 1920;
  v.frame_height = 1080;
  v.codec_id = "C1";
  auto r = condensarEstadisticas(*informe, 0, 2.0, 10);
  // 2,500,000 bytes are 20 megabits; over 2 seconds that makes 10 per second.
  EXPECT_EQ(r.medidas.megabitsPorSegundo, 10.0);
  EXPECT_EQ(r.bytes, 2'500'000);
  EXPECT_EQ(r.medidas.cuadrosPorSegundo, 60.0);
  EXPECT_EQ(r.medidas.ancho, 1920);
  EXPECT_EQ(r.medidas.alto, 1080);
  // 10 bits belongs to what this side decodes, not to what it sends.
  EXPECT_EQ(r.medidas.codec, "H264");
}

TEST_F(MedidasPrueba, VideoEntranteConCodecCompletoYColchon) {
  codec("C2", "video/H265", "level-id=156;profile-id=4;tier-flag=0;tx-mode=SRST");
  auto& v = entrante("V", "video");
  v.bytes_received = 1'000'000;
  v.codec_id = "C2";
  // The delay is a total in seconds over all emitted units: 2.5 / 100 = 0.025 s, or 25 ms.
  v.jitter_buffer_delay = 2.5;
  v.jitter_buffer_emitted_count = 100;
  auto ocho = condensarEstadisticas(*informe, 0, 1.0, 8);
  EXPECT_EQ(ocho.medidas.codec, "H265 4:4:4");
  EXPECT_EQ(ocho.medidas.colchonMs, 25.0);
  EXPECT_EQ(ocho.medidas.megabitsPorSegundo, 8.0);
  EXPECT_EQ(condensarEstadisticas(*informe, 0, 1.0, 10).medidas.codec, "H265 4:4:4 10 bits");

  // With nothing emitted there is no average to take, and the result must be 0 instead of a
  // division by zero.
  v.jitter_buffer_emitted_count = 0;
  EXPECT_EQ(condensarEstadisticas(*informe, 0, 1.0, 8).medidas.colchonMs, 0.0);
}

TEST_F(MedidasPrueba, SoloCuentaLaSeccionCeroOLaQueNoDiceCual) {
  auto& otra = entrante("A-otra", "video");
  otra.mid = "1";
  otra.frames_per_second = 30.0;
  otra.bytes_received = 999;
  EXPECT_EQ(condensarEstadisticas(*informe, 5, 1.0, 8).medidas, Medidas{});
  // The stream of section 1 is passed over, so its 999 bytes are ignored and the previous count of
  // 5 comes back.
  EXPECT_EQ(condensarEstadisticas(*informe, 5, 1.0, 8).bytes, 5);

  auto& sinMid = entrante("B-sin-mid", "video");
  sinMid.frames_per_second = 24.0;
  sinMid.bytes_received = 1000;
  auto r = condensarEstadisticas(*informe, 0, 1.0, 8);
  EXPECT_EQ(r.medidas.cuadrosPorSegundo, 24.0);
  EXPECT_EQ(r.bytes, 1000);
}

TEST_F(MedidasPrueba, ContadoresQueRetrocedenOFaltan) {
  auto& v = entrante("V", "video");
  v.bytes_received = 1000;
  // A new connection counts from zero again.
  auto r = condensarEstadisticas(*informe, 50'000, 1.0, 8);
  // 1,000 - 50,000 would give a negative rate, so it becomes 0; the new count is still returned,
  // so the next call measures from the right base.
  EXPECT_EQ(r.medidas.megabitsPorSegundo, 0.0);
  EXPECT_EQ(r.bytes, 1000);
  // No time passed: no rate.
  EXPECT_EQ(condensarEstadisticas(*informe, 0, 0.0, 8).medidas.megabitsPorSegundo, 0.0);

  // Replacing the report may free the old one, so v must not be used from here on. The new stream
  // has no byte count, and the previous 777 is kept.
  informe = webrtc::RTCStatsReport::Create();
  entrante("V", "video");
  EXPECT_EQ(condensarEstadisticas(*informe, 777, 1.0, 8).bytes, 777);
}

TEST_F(MedidasPrueba, CodecSinNombreOIdDesconocidoDanTextoVacio) {
  codec("C1", std::nullopt, "profile-id=4");
  auto& v = entrante("V", "video");
  v.codec_id = "C1";
  EXPECT_EQ(condensarEstadisticas(*informe, 0, 1.0, 8).medidas.codec, "");
  v.codec_id = "no-existe";
  // The depth suffix is added even to an empty name, hence the leading space.
  EXPECT_EQ(condensarEstadisticas(*informe, 0, 1.0, 10).medidas.codec, " 10 bits");
}

TEST_F(MedidasPrueba, SonidoYIdaYVuelta) {
  auto& s = entrante("S", "audio");
  s.bytes_received = 123'456;
  s.total_audio_energy = 0.25;
  auto nominado = std::make_unique<webrtc::RTCIceCandidatePairStats>("P1", 0);
  nominado->nominated = true;
  nominado->current_round_trip_time = 0.004;
  informe->AddStats(std::move(nominado));
  // Only the nominated pair may count: 0.004 s gives 4 ms, while this one would give 9,000. The
  // third pair sets neither field.
  auto otro = std::make_unique<webrtc::RTCIceCandidatePairStats>("P2", 0);
  otro->nominated = false;
  otro->current_round_trip_time = 9.0;
  informe->AddStats(std::move(otro));
  informe->AddStats(std::make_unique<webrtc::RTCIceCandidatePairStats>("P3", 0));

  auto r = condensarEstadisticas(*informe, 0, 1.0, 8);
  // A KB here is 1,000 bytes: 123,456 / 1,000 = 123.456.
  EXPECT_DOUBLE_EQ(r.medidas.sonidoKB, 123.456);
  EXPECT_EQ(r.medidas.energiaDelSonido, 0.25);
  EXPECT_DOUBLE_EQ(r.medidas.idaYVueltaMs, 4.0);
  ASSERT_TRUE(r.sonidoConEnergia);
  EXPECT_DOUBLE_EQ(r.sonidoConEnergia->first, 123.456);

  // The pair exists only while the energy is above zero; bytes alone do not produce it.
  s.total_audio_energy = 0.0;
  EXPECT_FALSE(condensarEstadisticas(*informe, 0, 1.0, 8).sonidoConEnergia);
}

TEST_F(MedidasPrueba, ValoresDeOtraClaseCuentanComoAusentes) {
  auto raro = std::make_unique<VideoRaro>("R");
  raro->kind = "video";
  raro->framesPerSecond = "60";
  raro->bytesReceived = true;
  raro->frameWidth = 1280.0;  // any number will do for a size
  informe->AddStats(std::move(raro));
  auto r = condensarEstadisticas(*informe, 42, 1.0, 8);
  EXPECT_EQ(r.medidas.cuadrosPorSegundo, 0.0);
  // A boolean is not read as 1: the count is treated as absent and the previous 42 returns.
  EXPECT_EQ(r.bytes, 42);
  EXPECT_EQ(r.medidas.ancho, 1280);
}

TEST_F(MedidasPrueba, UnInformeVacioDaLosValoresPorOmision) {
  auto r = condensarEstadisticas(*informe, 3.5, 1.0, 8);
  EXPECT_EQ(r.medidas, Medidas{});
  EXPECT_EQ(r.bytes, 3.5);
}

}  // namespace
