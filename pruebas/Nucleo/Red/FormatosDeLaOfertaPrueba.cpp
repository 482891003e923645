/*
 * Checks how an offer's video sections are completed with the sender formats that WebRTC folded
 * into one. The helpers write SDP text by hand, `completar` parses it, lets the code under test
 * change the description and writes it back as text, and `resumen` reduces that text to comparable
 * strings. The expected lists therefore cover the payload types, the retransmission pairing and
 * the order of the formats at once. The feedback lines are not in that summary, so the second test
 * looks for them in the raw SDP.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nucleo/Red/FormatosDeLaOferta.h"
#include "api/jsep.h"
#include "comun/SDPDePrueba.h"

namespace {

webrtc::RtpCodecCapability formato(std::string nombre, std::map<std::string, std::string> parametros,
                                   std::optional<int> preferido) {
  webrtc::RtpCodecCapability f;
  f.kind = cricket::MEDIA_TYPE_VIDEO;
  f.name = std::move(nombre);
  f.clock_rate = 90000;
  f.parameters.insert(parametros.begin(), parametros.end());
  // Without a preferred type the field stays unset, which differs from preferring type 0.
  if (preferido) f.preferred_payload_type = *preferido;
  return f;
}

// The two H.265 parameter sets differ in `profile-id` alone, 4 here and 1 in the next. That single
// value is what must keep them apart as formats.
const std::map<std::string, std::string> parametrosCompletos{
    {"level-id", "156"}, {"profile-id", "4"}, {"tier-flag", "0"}, {"tx-mode", "SRST"}};
const std::map<std::string, std::string> parametrosPrincipales{
    {"level-id", "156"}, {"profile-id", "1"}, {"tier-flag", "0"}, {"tx-mode", "SRST"}};
const std::map<std::string, std::string> parametrosH264{
    {"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}, {"profile-level-id", "640c34"}};

// What the host's encoder factory sends, as the library lists it.
std::vector<webrtc::RtpCodecCapability> formatosDelAnfitrion() {
  // The second H.265 entry prefers 98 and has no rtx entry after it, so the 99 expected for its
  // retransmission is not listed here.
  return {formato("H265", parametrosCompletos, 96), formato("rtx", {}, 97), formato("H265", parametrosPrincipales, 98),
          formato("H264", parametrosH264, 100), formato("red", {}, 102), formato("ulpfec", {}, 104)};
}

std::string seccionDeVideo(int mid, const std::string& tipos, const std::string& formatos) {
  // `tipos` fixes the order on the m= line, and `formatos` must describe those same payload types.
  // The helper does not check that the two agree.
  return "m=video 9 UDP/TLS/RTP/SAVPF " + tipos +
         "\r\nc=IN IP4 0.0.0.0\r\na=mid:" + std::to_string(mid) + "\r\na=sendonly\r\na=rtcp-mux\r\n" + formatos;
}

// Holds only profile 4 of the two H.265 formats, which is the gap the tests expect to see filled.
// Its feedback has both `nack` and `nack pli`, while H.264 below has only `nack`, so the source of
// copied feedback can be told.
const std::string h265DeLaLibreria =
    "a=rtpmap:96 H265/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
    "a=fmtp:96 level-id=156;profile-id=4;tier-flag=0;tx-mode=SRST\r\n";
const std::string rtx96 = "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n";
const std::string h264DeLaLibreria =
    "a=rtpmap:100 H264/90000\r\na=rtcp-fb:100 nack\r\n"
    "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c34\r\n";
const std::string rtx100 = "a=rtpmap:101 rtx/90000\r\na=fmtp:101 apt=100\r\n";

// A sound section holding every payload type of 96-127 that video leaves.
std::string sonidoEnTodoElRangoAlto(int mid) {
  std::string tipos, formatos;
  for (int t = 98; t <= 127; ++t) {
    // 100 and 101 belong to video's H.264 and its retransmission. Together with 96 and 97, also
    // video's, they leave no number of the high range free.
    if (t == 100 || t == 101) continue;
    tipos += (tipos.empty() ? "" : " ") + std::to_string(t);
    formatos += "a=rtpmap:" + std::to_string(t) + " PCMU/8000\r\n";
  }
  return "m=audio 9 UDP/TLS/RTP/SAVPF " + tipos + "\r\nc=IN IP4 0.0.0.0\r\na=mid:" + std::to_string(mid) +
         "\r\na=sendonly\r\na=rtcp-mux\r\n" + formatos;
}

std::string oferta(const std::vector<std::string>& secciones) {
  std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  for (const auto& s : secciones) sdp += s;
  return sdp;
}

std::string completar(const std::string& sdp, const std::vector<webrtc::RtpCodecCapability>& formatos) {
  webrtc::SdpParseError error;
  auto d = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, sdp, &error);
  // A parse failure is recorded with the parser's own line and reason. The empty string returned
  // next avoids dereferencing a null description.
  EXPECT_TRUE(d) << error.line << " " << error.description;
  if (!d) return "";
  zv::completarFormatosDeVideo(*d->description(), formatos);
  std::string texto;
  d->ToString(&texto);
  return texto;
}

// Each section's formats as "type name params", in m= line order.
std::vector<std::vector<std::string>> resumen(const std::string& sdp) {
  std::vector<std::vector<std::string>> r;
  for (const auto& seccion : zv::pruebas::formatosDeVideo(sdp)) {
    // A section gets its row before its formats are read, so one without formats still shows up as
    // an empty row.
    r.emplace_back();
    for (const auto& f : seccion) r.back().push_back(f.tipo + " " + f.nombre + " " + f.parametros);
  }
  return r;
}

// The payload type is left out because the same format gets different numbers in different cases:
// profile 1 is 98 in one and 35 in another.
const std::string p4 = "H265 level-id=156;profile-id=4;tier-flag=0;tx-mode=SRST";
const std::string p1 = "H265 level-id=156;profile-id=1;tier-flag=0;tx-mode=SRST";
const std::string avc = "H264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c34";

TEST(FormatosDeLaOferta, CadaSeccionRecuperaLosPerfilesQueLaLibreriaFundio) {
  const std::string libreria = h265DeLaLibreria + rtx96 + h264DeLaLibreria + rtx100;
  struct Caso {
    const char* nombre;
    std::string sdp;
    std::vector<std::vector<std::string>> esperado;
  };
  // In the first case 96 carries profile 4, so profile 1 is added at its preferred 98 and its
  // retransmission at 99. In the third the sound section already holds 98 and 99, so the pair
  // drops to 35 and 36. In each case the new format sits right after its H.265 sibling, ahead of
  // H.264, whatever its number.
  const std::vector<Caso> casos = {
      {"dos secciones con retransmisión: los mismos tipos en ambas",
       oferta({seccionDeVideo(0, "96 97 100 101", libreria), seccionDeVideo(1, "96 97 100 101", libreria)}),
       {{"96 " + p4, "97 rtx apt=96", "98 " + p1, "99 rtx apt=98", "100 " + avc, "101 rtx apt=100"},
        {"96 " + p4, "97 rtx apt=96", "98 " + p1, "99 rtx apt=98", "100 " + avc, "101 rtx apt=100"}}},
      {"sin retransmisión",
       oferta({seccionDeVideo(0, "96 100", h265DeLaLibreria + h264DeLaLibreria)}),
       {{"96 " + p4, "98 " + p1, "100 " + avc}}},
      {"los tipos preferidos ya en uso: los primeros libres, nunca entre 64 y 95",
       oferta({seccionDeVideo(0, "96 97 100 101", libreria), sonidoEnTodoElRangoAlto(1)}),
       {{"96 " + p4, "97 rtx apt=96", "35 " + p1, "36 rtx apt=35", "100 " + avc, "101 rtx apt=100"}}},
      {"sin H.265 en la sección no se añade ninguno",
       oferta({seccionDeVideo(0, "100 101", h264DeLaLibreria + rtx100)}),
       {{"100 " + avc, "101 rtx apt=100"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(resumen(completar(c.sdp, formatosDelAnfitrion())), c.esperado);
  }
}

TEST(FormatosDeLaOferta, ElNuevoLlevaLaRealimentacionDeSuHermanoYNadaCambiaSinFaltas) {
  const auto sdp = completar(oferta({seccionDeVideo(0, "96 97 100 101", h265DeLaLibreria + rtx96 + h264DeLaLibreria +
                                                                            rtx100)}),
                             formatosDelAnfitrion());
  // Both feedback lines of type 96 must reappear under 98, in the same order.
  EXPECT_NE(sdp.find("a=rtcp-fb:98 nack\r\na=rtcp-fb:98 nack pli\r\n"), std::string::npos) << sdp;

  // Already whole, or no sender formats (a viewer): the offer stays as WebRTC wrote it.
  const auto entero = completar(oferta({seccionDeVideo(0, "96 97 100 101", h265DeLaLibreria + rtx96 + h264DeLaLibreria +
                                                                               rtx100)}),
                                {});
  // The baseline has already been through the parser and the writer once, so the comparison does
  // not depend on how the handwritten SDP was laid out.
  EXPECT_EQ(completar(entero, {}), entero);
  // Completing twice must equal completing once: the second pass finds both profiles present and
  // adds nothing.
  EXPECT_EQ(completar(sdp, formatosDelAnfitrion()), sdp);
}

}  // namespace
