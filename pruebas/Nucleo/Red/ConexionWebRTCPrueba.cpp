/*
 * Checks what `ConexionWebRTC` offers without a second peer: the field trials, the engine's log
 * lines, the host's factory and sound device, the configuration, and the edits and searches made
 * on SDP text. Trials, log sink and host factory belong to the process, not to one test, so the
 * tests that touch them compare against a value read beforehand or call twice to prove that
 * nothing is made again. The SDP tests are tables of input and expected output, each row labelled
 * so that a failure names its case.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/MotorWebRTC.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CarpetaTemporal.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

using zv::ConexionWebRTC;
namespace pl = zv::plataforma;

namespace {

TEST(PruebasDeCampo, LasDoceYLaDelMarcapasosDePantallaEnOrdenDeBytesSonLasGlobales) {
  const std::vector<std::pair<std::string, std::string>> doce = {
      {"WebRTC-Bwe-TrendlineEstimatorSettings", "window_size:100"},
      {"WebRTC-FlexFEC-03", "Enabled"},
      {"WebRTC-FlexFEC-03-Advertised", "Enabled"},
      {"WebRTC-ForcePlayoutDelay", "min_ms:0,max_ms:0"},
      {"WebRTC-ForceSendPlayoutDelay", "min_ms:0,max_ms:0"},
      {"WebRTC-Pacer-DrainQueue", "Enabled"},
      {"WebRTC-Pacer-FastRetransmissions", "Enabled"},
      {"WebRTC-QpParsingKillSwitch", "Enabled"},
      {"WebRTC-ReceiveBufferSize", "size_bytes:4194304"},
      {"WebRTC-SendBufferSizeBytes", "4194304"},
      {"WebRTC-Video-H26xPacketBuffer", "Enabled"},
      {"WebRTC-Video-Pacing", "max_delay:2ms"},
  };
  const auto& pruebas = ConexionWebRTC::pruebasDeCampo();
  // Twelve from the table and the screen-share one. The exact count catches a trial added without
  // being listed here.
  EXPECT_EQ(pruebas.mapa.size(), 13u);
  for (const auto& [nombre, valor] : doce) EXPECT_EQ(pruebas.mapa.at(nombre), valor) << nombre;
  // The screen-share pacing takes the video pacing's factor and queue limit.
  EXPECT_EQ(pruebas.mapa.at("WebRTC-ProbingScreenshareBwe"), "2.5,2,80,40,-60,3");
  // The format is name, slash, value, slash, repeated with nothing between pairs. No value may
  // therefore hold a slash, or the parse back below would split it in the wrong place.
  const std::string esperado =
      "WebRTC-Bwe-TrendlineEstimatorSettings/window_size:100/WebRTC-FlexFEC-03/Enabled/"
      "WebRTC-FlexFEC-03-Advertised/Enabled/WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/"
      "WebRTC-ForceSendPlayoutDelay/min_ms:0,max_ms:0/WebRTC-Pacer-DrainQueue/Enabled/"
      "WebRTC-Pacer-FastRetransmissions/Enabled/WebRTC-ProbingScreenshareBwe/2.5,2,80,40,-60,3/"
      "WebRTC-QpParsingKillSwitch/Enabled/"
      "WebRTC-ReceiveBufferSize/size_bytes:4194304/WebRTC-SendBufferSizeBytes/4194304/"
      "WebRTC-Video-H26xPacketBuffer/Enabled/WebRTC-Video-Pacing/max_delay:2ms/";
  EXPECT_EQ(pruebas.texto, esperado);
  // Order goes by the name alone, where a prefix comes first. Sorting the joined "name/value"
  // texts would swap these two, because "-" comes before "/" in ASCII.
  EXPECT_LT(pruebas.texto.find("WebRTC-FlexFEC-03/"), pruebas.texto.find("WebRTC-FlexFEC-03-Advertised/"));
  EXPECT_LT(pruebas.texto.find("WebRTC-Video-H26xPacketBuffer/"), pruebas.texto.find("WebRTC-Video-Pacing/"));
  // WebRTC parses it back to the same pairs.
  for (const auto& [nombre, valor] : pruebas.mapa) EXPECT_EQ(webrtc::field_trial::FindFullName(nombre), valor);
  // Each call hands out the same object, so the text keeps its address for as long as the process
  // uses it.
  EXPECT_EQ(&ConexionWebRTC::pruebasDeCampo(), &pruebas);
}

// Sends the diary to a temporary home for the length of a test. `Diario` has to recompute its file
// after each change of home, on the way in and on the way out.
class MotorPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    pl::Carpetas::fijarHogar(hogar.ruta());
    zv::Diario::recalcularArchivo();
  }
  void TearDown() override {
    // Pending writes must end before the home is put back, while the temporary folder still
    // exists: the folder is a member, so it is destroyed only after this method.
    zv::Diario::esperarEscrituras();
    pl::Carpetas::restablecerHogar();
    zv::Diario::recalcularArchivo();
  }
  zv::pruebas::CarpetaTemporal hogar;
};

// Spaces, tabs, CR and LF go from both ends while inner runs stay as they are. A message of blanks
// alone leaves just the prefix, with its trailing space.
TEST_F(MotorPrueba, LaLineaDelMotorSinBlancosEnLosExtremos) {
  struct Caso {
    std::string mensaje, linea;
  } casos[] = {
      {"  (x.cc:12): aviso\n", "Motor: (x.cc:12): aviso"},
      {"\t dos  espacios  dentro \r\n", "Motor: dos  espacios  dentro"},
      {" \n\t ", "Motor: "},
      {"", "Motor: "},
  };
  for (const auto& c : casos) EXPECT_EQ(ConexionWebRTC::lineaDelMotor(c.mensaje), c.linea) << c.mensaje;
}

TEST_F(MotorPrueba, AvisosYErroresDelMotorLleganAlDiarioComoInfo) {
  // Has to exist before the messages are logged, as it is what captures them.
  pl::SumideroDeRegistro sistema;
  ConexionWebRTC::registrarMotor();
  ConexionWebRTC::registrarMotor();  // once per process: no second sink
  RTC_LOG(LS_INFO) << "informativo que no llega";
  RTC_LOG(LS_WARNING) << "  aviso del motor  ";
  RTC_LOG(LS_ERROR) << "error del motor";
  std::vector<pl::LineaDelRegistro> delMotor;
  // Other lines may reach the system log meanwhile, so only those with the engine's prefix are
  // counted.
  for (const auto& l : sistema.lineas()) {
    if (l.texto.starts_with("Motor: ")) delMotor.push_back(l);
  }
  // One line for the warning and one for the error. A second sink would have doubled them to four,
  // and the informative message would have made a third.
  ASSERT_EQ(delMotor.size(), 2u);
  // Only the ending is compared, because WebRTC puts its own source location in front of the text.
  EXPECT_TRUE(delMotor[0].texto.ends_with("aviso del motor")) << delMotor[0].texto;
  EXPECT_TRUE(delMotor[1].texto.ends_with("error del motor")) << delMotor[1].texto;
  for (const auto& l : delMotor) {
    // The engine's severity isn't carried over: even its error is recorded at info level.
    EXPECT_EQ(l.nivel, pl::NivelDeRegistro::info);
    EXPECT_EQ(l.categoria, "nucleo");
  }
}

// Kilobytes are cut, not rounded: 38.999 gives 38 and 0.5 gives 0. The energy is written with as
// many digits as it needs, so 2.0 comes out as "2" and the long value keeps all of its decimals.
TEST(MedirConexion, LaLineaDeLaLlegadaDelSonido) {
  EXPECT_EQ(ConexionWebRTC::lineaDeSonido(38.999, 0.38343523800216855),
            "Llega sonido de la Mac: 38 KB, energía 0.38343523800216855");
  EXPECT_EQ(ConexionWebRTC::lineaDeSonido(0.5, 2.0), "Llega sonido de la Mac: 0 KB, energía 2");
  EXPECT_EQ(ConexionWebRTC::lineaDeSonido(1234, 1e-05), "Llega sonido de la Mac: 1234 KB, energía 1e-05");
}

TEST(FabricasDeConexion, ElSonidoSinFabricaYUnaSolaFabricaDelAnfitrionConEseSonido) {
  // The counter covers the whole process, so only its growth from here means something. Asking for
  // the sound alone must leave it unchanged.
  const auto antes = zv::MotorWebRTC::creados();
  const auto* sonido = ConexionWebRTC::sonidoDelAnfitrion().get();
  ASSERT_TRUE(sonido);
  EXPECT_EQ(zv::MotorWebRTC::creados(), antes);
  // The factory lives as long as the process: an earlier test (or run) of
  // this process may have made it, and its engine took the device then.
  const bool yaHecha = sonido->inicializado();

  // Four threads ask for the factory at once to exercise its first creation. Each writes to its
  // own slot of a vector that no longer grows, and the joins make those writes visible before they
  // are compared.
  std::vector<webrtc::PeerConnectionFactoryInterface*> vistas(4);
  std::vector<std::thread> hilos;
  for (auto& v : vistas) hilos.emplace_back([&v] { v = ConexionWebRTC::fabricaDelAnfitrion().get(); });
  for (auto& h : hilos) h.join();
  ASSERT_TRUE(vistas[0]);
  for (auto* v : vistas) EXPECT_EQ(v, vistas[0]);
  // Grows by one if the factory was first made here and by zero if it already existed; four would
  // mean that each thread had built its own.
  EXPECT_EQ(zv::MotorWebRTC::creados(), antes + (yaHecha ? 0 : 1));
  EXPECT_EQ(ConexionWebRTC::fabricaDelAnfitrion().get(), vistas[0]);
  EXPECT_EQ(ConexionWebRTC::sonidoDelAnfitrion().get(), sonido);
  // The factory's engine took that very device.
  EXPECT_TRUE(sonido->inicializado());
}

TEST(ConfiguracionDeConexion, LaDeCadaConexion) {
  auto c = ConexionWebRTC::configuracion();
  // With no STUN or TURN server, the candidates come from the machine's own interfaces.
  EXPECT_TRUE(c.servers.empty());
  EXPECT_EQ(c.sdp_semantics, webrtc::SdpSemantics::kUnifiedPlan);
  EXPECT_EQ(c.bundle_policy, webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle);
  EXPECT_EQ(c.rtcp_mux_policy, webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire);
  EXPECT_EQ(c.tcp_candidate_policy, webrtc::PeerConnectionInterface::kTcpCandidatePolicyEnabled);
  EXPECT_EQ(c.candidate_network_policy, webrtc::PeerConnectionInterface::kCandidateNetworkPolicyAll);
  // Gathering once lets the state reach complete, which is what a full offer waits for; under
  // continual gathering WebRTC doesn't report completion.
  EXPECT_EQ(c.continual_gathering_policy, webrtc::PeerConnectionInterface::GATHER_ONCE);
  ASSERT_EQ(c.certificates.size(), 1u);
  const std::string pem = c.certificates[0]->ToPEM().certificate();
  // The BIO reads straight from the memory of `pem` without copying it, so that string has to
  // outlive it. Both OpenSSL objects free themselves through their deleters, also when the
  // assertion below returns early.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  ASSERT_TRUE(x509);
  // The key is only borrowed from the certificate, hence no deleter for it. It must be elliptic
  // curve, not RSA.
  EXPECT_EQ(EVP_PKEY_base_id(X509_get0_pubkey(x509.get())), EVP_PKEY_EC);
}

TEST(ConfiguracionDeConexion, EtiquetasYPlazosDeLaSesion) {
  EXPECT_EQ(ConexionWebRTC::etiquetaDeControl, "control");
  EXPECT_EQ(ConexionWebRTC::etiquetaDeArchivos, "archivos");
  EXPECT_EQ(ConexionWebRTC::etiquetaDeEntrada, "entrada");
  EXPECT_EQ(ConexionWebRTC::plazoSinConexion, std::chrono::seconds(10));
  EXPECT_EQ(ConexionWebRTC::plazoParaConectar, std::chrono::seconds(30));
  EXPECT_EQ(ConexionWebRTC::intervaloDelLatido, std::chrono::seconds(2));
  // Spans six intervals of 2 s, so a few lost beats don't use it up.
  EXPECT_EQ(ConexionWebRTC::plazoDelLatido, std::chrono::seconds(12));
  EXPECT_STREQ(zv::ErrorDeConexion(zv::ErrorDeConexion::sinDescripcion).what(), "WebRTC no pudo preparar la conexión.");
  // The error compares directly with its bare code, without going through the message.
  EXPECT_EQ(zv::ErrorDeConexion(zv::ErrorDeConexion::sinDescripcion), zv::ErrorDeConexion::sinDescripcion);
}

// --- Opus rewrite -------------------------------------------------------------

const std::string sufijo = ";stereo=1;sprop-stereo=1;maxaveragebitrate=192000";

// Ends each line in CR LF, the last one included. The case without a final line break is therefore
// written by hand.
std::string sdp(std::initializer_list<std::string> lineas) {
  std::string s;
  for (const auto& l : lineas) s += l + "\r\n";
  return s;
}

// The suffix goes only on fmtp lines whose payload type is that of the first Opus at 48 kHz,
// wherever they stand. The type is compared whole: with Opus on 11, "a=fmtp:11 y=2" changes and
// "a=fmtp:111 x=1" doesn't. A line that already contains "stereo=1" is left alone, and
// "sprop-stereo=1" contains it too. No fmtp line is ever created, and the remaining text, repeated
// blanks included, comes out as it went in.
TEST(EstereoOpus, SoloLasLineasFmtpDelPrimerOpusA48k) {
  struct Caso {
    const char* que;
    std::string entrada, salida;
  } casos[] = {
      {"la de siempre",
       sdp({"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 111 63", "a=rtpmap:111 opus/48000/2",
            "a=fmtp:111 minptime=10;useinbandfec=1", "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111"}),
       sdp({"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 111 63", "a=rtpmap:111 opus/48000/2",
            "a=fmtp:111 minptime=10;useinbandfec=1" + sufijo, "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111"})},
      {"nombre en mayúsculas", sdp({"a=rtpmap:96 OPUS/48000/2", "a=fmtp:96 useinbandfec=1"}),
       sdp({"a=rtpmap:96 OPUS/48000/2", "a=fmtp:96 useinbandfec=1" + sufijo})},
      {"ya estéreo, o solo sprop-stereo",
       sdp({"a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=1", "a=fmtp:111 sprop-stereo=1"}),
       sdp({"a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=1", "a=fmtp:111 sprop-stereo=1"})},
      {"otro tipo que empieza igual, y una línea del tipo lejos de la suya",
       sdp({"a=rtpmap:11 opus/48000/2", "a=fmtp:111 x=1", "a=rtpmap:111 red/48000", "a=fmtp:11 y=2"}),
       sdp({"a=rtpmap:11 opus/48000/2", "a=fmtp:111 x=1", "a=rtpmap:111 red/48000", "a=fmtp:11 y=2" + sufijo})},
      {"solo el primer Opus",
       sdp({"a=rtpmap:111 opus/48000/2", "a=rtpmap:112 opus/48000/2", "a=fmtp:112 a=1", "a=fmtp:111 b=1"}),
       sdp({"a=rtpmap:111 opus/48000/2", "a=rtpmap:112 opus/48000/2", "a=fmtp:112 a=1", "a=fmtp:111 b=1" + sufijo})},
      {"blancos repetidos tras el tipo", sdp({"a=rtpmap:  111   opus/48000/2", "a=fmtp:111 c=1"}),
       sdp({"a=rtpmap:  111   opus/48000/2", "a=fmtp:111 c=1" + sufijo})},
      {"sin fmtp no se añade ninguna", sdp({"a=rtpmap:111 opus/48000/2", "a=ptime:20"}),
       sdp({"a=rtpmap:111 opus/48000/2", "a=ptime:20"})},
      {"Opus a otra frecuencia no cuenta", sdp({"a=rtpmap:111 opus/24000/2", "a=fmtp:111 d=1"}),
       sdp({"a=rtpmap:111 opus/24000/2", "a=fmtp:111 d=1"})},
      {"sin CR LF final", "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 e=1",
       "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 e=1" + sufijo},
  };
  for (const auto& c : casos) EXPECT_EQ(ConexionWebRTC::estereoOpus(c.entrada), c.salida) << c.que;
}

// --- Microphone's media id -------------------------------------------------------

TEST(MidDelMicrofono, LaPrimeraSeccionDeSonidoQueSoloRecibe) {
  // The session part carries both a direction and a mid as bait: neither may be taken for those of
  // a media section. It ends without CR LF, so each case adds its own before going on.
  const std::string sesion = "v=0\r\na=recvonly\r\na=mid:sesion";
  struct Caso {
    const char* que;
    std::string sdp;
    std::optional<std::string> mid;
  } casos[] = {
      {"la de sonido que solo recibe",
       sesion + "\r\nm=video 9 X 96\r\na=mid:0\r\na=recvonly\r\nm=audio 9 X 111\r\na=mid:1\r\na=sendonly" +
           "\r\nm=audio 9 X 111\r\na=mid:2\r\na=recvonly\r\n",
       "2"},
      {"la primera de dos",
       sesion + "\r\nm=audio 9 X 111\r\na=recvonly\r\na=mid:a\r\nm=audio 9 X 111\r\na=mid:b\r\na=recvonly\r\n", "a"},
      {"una sin mid no vale; sigue con la siguiente",
       sesion + "\r\nm=audio 9 X 111\r\na=recvonly\r\nm=audio 9 X 111\r\na=mid:7\r\na=recvonly\r\n", "7"},
      {"sin mid en ninguna", sesion + "\r\nm=audio 9 X 111\r\na=recvonly\r\n", std::nullopt},
      {"la que envía y recibe no cuenta", sesion + "\r\nm=audio 9 X 111\r\na=mid:1\r\na=sendrecv\r\n", std::nullopt},
      {"solo la sesión dice recvonly", sesion + "\r\n", std::nullopt},
      {"recvonly con algo más no es recvonly", sesion + "\r\nm=audio 9 X 111\r\na=mid:1\r\na=recvonly \r\n",
       std::nullopt},
      {"mid vacío", sesion + "\r\nm=audio 9 X 111\r\na=mid:\r\na=recvonly", std::string()},
  };
  // An absent result and an empty one differ: a section with "a=mid:" and nothing after it gives
  // an empty string, while one without that line is passed over. Within a section the order of mid
  // and direction doesn't matter, as "la primera de dos" shows. The direction must match the whole
  // line, so a trailing space is enough to rule it out.
  for (const auto& c : casos) EXPECT_EQ(ConexionWebRTC::midDelMicrofono(c.sdp), c.mid) << c.que;
}

}  // namespace
