// A whole call in one process: the host on the process-wide host factory
// (hardware encoder factory, host audio device), the viewer on the viewer
// factory (hardware decoder factory, viewer audio device), over loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Nucleo/Medios/FabricaDeCodificadores.h"
#include "Nucleo/Medios/FabricaDeDecodificadores.h"
#include "Nucleo/Medios/SondaDeColor.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "api/stats/rtcstats_objects.h"
#include "comun/CarpetaTemporal.h"
#include "comun/LlamadaDePrueba.h"
#include "comun/SonidoDePrueba.h"

using namespace std::chrono_literals;
namespace pl = zv::plataforma;
using zv::CanalDeControl;
using zv::ConexionWebRTC;
using zv::Medidas;
using zv::Mensaje;
using zv::pruebas::esperarAbierto;
using zv::pruebas::informe;
using zv::pruebas::LlamadaDePrueba;
using zv::pruebas::medicion;

namespace {

// Isolates state that belongs to the process rather than to one call: the home folder, the
// journal's file, the sound hardware and the requested colour. Whatever a test changes there would
// otherwise reach the next one.
class LlamadaWebRTCIntegracion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home folder moves first, so that the journal recalculates its file with the temporary
    // folder already in place.
    pl::Carpetas::fijarHogar(hogar.ruta());
    zv::Diario::recalcularArchivo();
    pl::HardwareDeSonido::reiniciar();
    ASSERT_TRUE(zv::pruebas::instalarRedDeLoopback());
  }
  void TearDown() override {
    // The parameterised tests change this process-wide setting, so it goes back to automatic even
    // when a test stops early on a failed ASSERT.
    zv::FabricaDeDecodificadores::fijarColorPedido(zv::Preferencias::Color::automatico);
    // Pending journal writes finish before the home folder changes back. The recalculation comes
    // last for the same reason as in `SetUp`: it must see the new folder.
    zv::Diario::esperarEscrituras();
    pl::Carpetas::restablecerHogar();
    zv::Diario::recalcularArchivo();
  }

  // A rate needs two readings. The first supplies only the byte count and its moment; after the
  // pause the second is measured against them. The calling thread sleeps for the whole interval,
  // so media must keep flowing from elsewhere.
  static Medidas medir(ConexionWebRTC& c, std::chrono::milliseconds intervalo = 1000ms) {
    const double bytes = medicion(c).second;
    const auto momento = pl::Reloj::fecha();
    std::this_thread::sleep_for(intervalo);
    return medicion(c, bytes, momento).first;
  }

  // The pointer returned belongs to the report, so it may be used only while that report is alive.
  // It is null when no inbound video stream is listed.
  static const webrtc::RTCInboundRTPStreamStats* videoEntrante(const webrtc::RTCStatsReport& r) {
    for (const auto* s : r.GetStatsOfType<webrtc::RTCInboundRTPStreamStats>()) {
      if (s->kind.is_defined() && *s->kind == "video") return s;
    }
    return nullptr;
  }

  // As a member it outlives `TearDown`, so the folder still exists while the last writes are
  // awaited.
  zv::pruebas::CarpetaTemporal hogar;
};

// `sinCodecs` names codecs to leave out of the call. In this suite a non-empty list means H.265 is
// gone and H.264 is expected.
struct CasoDeCodec {
  const char* nombre;
  zv::Preferencias::Color color;
  std::vector<std::string> sinCodecs;
};
// GoogleTest finds this by overload and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const CasoDeCodec& c, std::ostream* os) { *os << c.nombre; }

class CodecNegociado : public LlamadaWebRTCIntegracion, public ::testing::WithParamInterface<CasoDeCodec> {};

TEST_P(CodecNegociado, ElVisorDecodificaConSuDecodificadorYMideLaLlamada) {
  const auto& caso = GetParam();
  // Set before the call is built, so that the viewer negotiates with this colour.
  zv::FabricaDeDecodificadores::fijarColorPedido(caso.color);
  std::string esperado;
  // The expectation follows the machine. With automatic colour a machine that decodes 4:4:4 must
  // report it, and one that cannot must fall back to plain H265, so the case holds on both.
  if (!caso.sinCodecs.empty()) {
    esperado = "H264";
  } else if (caso.color != zv::Preferencias::Color::bueno && zv::SondaDeColor::decodificaCompleto()) {
    esperado = "H265 4:4:4";
  } else {
    esperado = "H265";
  }

  LlamadaDePrueba llamada({.ancho = 640, .alto = 360, .sinCodecs = caso.sinCodecs, .fondos = 8, .cambiarRespuesta = {}, .cambiarOferta = {}});
  llamada.conectar();
  ASSERT_TRUE(llamada.conectada(*llamada.eventosDelVisor));
  llamada.alimentarVideo(30);
  // Waiting for frames to arrive, rather than for a fixed time, lets a slow machine use up to ten
  // seconds without delaying a fast one.
  ASSERT_TRUE(llamada.cuadros.esperar(20, 10s)) << llamada.cuadros.cantidad();

  // Every frame is the picture sent, numbered in order, at full size.
  auto llegadas = llamada.cuadros.llegadas();
  std::vector<int> numeros;
  for (const auto& l : llegadas) {
    EXPECT_EQ(l.ancho, 640);
    EXPECT_EQ(l.alto, 360);
    EXPECT_TRUE(l.nativo);
    // An ASSERT, because the next line dereferences the number. A frame whose number could not be
    // read ends the test here.
    ASSERT_TRUE(l.numero);
    numeros.push_back(*l.numero);
  }
  // Sorted but not necessarily consecutive: dropped frames are accepted, a frame that goes
  // backwards is not.
  EXPECT_TRUE(std::is_sorted(numeros.begin(), numeros.end()));

  auto r = informe(*llamada.visor);
  // `v` points into the report, which `r` keeps alive for the checks that follow.
  auto* v = videoEntrante(*r);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->decoder_implementation, "VideoToolbox (Escritorio)");
  EXPECT_GE(*v->frames_decoded, 20u);

  auto m = medir(*llamada.visor);
  EXPECT_EQ(m.codec, esperado);
  EXPECT_GT(m.megabitsPorSegundo, 0.01);
  // The figure is the decoded rate, whatever the machine's load lets through
  // (how fast is for the benchmarks).
  EXPECT_GT(m.cuadrosPorSegundo, 0);
  EXPECT_EQ(m.ancho, 640);
  EXPECT_EQ(m.alto, 360);

  // The host is measured separately because it must report the same codec for what it sends as the
  // viewer does for what it decodes.
  auto enElAnfitrion = medir(*llamada.anfitrion, 300ms);
  EXPECT_EQ(enElAnfitrion.codec, esperado);
  EXPECT_GT(enElAnfitrion.megabitsPorSegundo, 0.01);
}

// The lambda turns each case's name into the test's suffix. GoogleTest needs these to be unique
// and made of letters, digits or underscores, so a name with "4:4:4" in it would not do.
INSTANTIATE_TEST_SUITE_P(PorCodec, CodecNegociado,
                         ::testing::Values(CasoDeCodec{"H265Completo", zv::Preferencias::Color::automatico, {}},
                                           CasoDeCodec{"H265", zv::Preferencias::Color::bueno, {}},
                                           CasoDeCodec{"H264", zv::Preferencias::Color::automatico, {"H265"}}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// A viewer that matches H.265 profiles strictly keeps of the offer only the
// profile it decodes and answers with that format's payload type: the host
// must offer both, and encode the one answered.
struct CasoDePerfil {
  const char* nombre;
  // The value of `profile-id` as it is written in the SDP, compared as text.
  const char* perfil;
  zv::Preferencias::Color color;
  const char* codec;  // as the statistics name it
};
void PrintTo(const CasoDePerfil& c, std::ostream* os) { *os << c.nombre; }

class PerfilEstricto : public LlamadaWebRTCIntegracion, public ::testing::WithParamInterface<CasoDePerfil> {};

TEST_P(PerfilEstricto, ElVisorRecibeElHEVCDelPerfilQueResponde) {
  const auto& caso = GetParam();
  // A viewer that cannot decode 4:4:4 has no way to answer with profile 4, so the case is skipped
  // instead of failing for a limit of the machine.
  if (caso.color != zv::Preferencias::Color::bueno && !zv::SondaDeColor::decodificaCompleto())
    GTEST_SKIP() << "este equipo no decodifica 4:4:4";
  zv::FabricaDeDecodificadores::fijarColorPedido(caso.color);
  // Created before the call, so that it is already listening when WebRTC asks for the encoder.
  pl::SumideroDeRegistro registro;
  LlamadaDePrueba::Opciones opciones;
  // Cuts the offer down to one H.265 profile on its way to the viewer. The capture makes its own
  // string, so the function does not depend on the parameter's storage.
  opciones.cambiarOferta = [perfil = std::string(caso.perfil)](std::string sdp) {
    return zv::pruebas::soloElPerfilH265(sdp, perfil);
  };
  LlamadaDePrueba llamada(opciones);
  // `oferta` is still the host's full offer, as the check for both profiles shows; the filter
  // affects only what the viewer is given.
  auto [oferta, respuesta] = llamada.conectar();

  // The offer: both H.265 profiles, then H.264, in the factory's order.
  const auto secciones = zv::pruebas::formatosDeVideo(oferta);
  ASSERT_EQ(secciones.size(), 1u) << oferta;
  std::vector<std::string> medios;
  std::string tipoDelPerfil;
  for (const auto& f : secciones[0]) {
    // Retransmission and error-correction entries are passed over, so that the list compared below
    // holds only the real video codecs, in order.
    if (f.nombre != "H265" && f.nombre != "H264") continue;
    medios.push_back(f.nombre + " " + f.parametros);
    // The closing semicolon makes the match exact: "profile-id=1;" would not match a value of 10.
    // H.264's "profile-level-id" does not contain the searched text either.
    if (f.parametros.find("profile-id=" + std::string(caso.perfil) + ";") != std::string::npos) tipoDelPerfil = f.tipo;
  }
  EXPECT_EQ(medios, (std::vector<std::string>{"H265 level-id=156;profile-id=4;tier-flag=0;tx-mode=SRST",
                                              "H265 level-id=156;profile-id=1;tier-flag=0;tx-mode=SRST",
                                              "H264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c34"}))
      << oferta;
  // The answer: that profile, under the payload type the offer gave it.
  const auto respondidos = zv::pruebas::formatosDeVideo(respuesta);
  ASSERT_EQ(respondidos.size(), 1u);
  ASSERT_FALSE(respondidos[0].empty());
  // The first format answered is the one that will be used, so it must carry the number the offer
  // gave to this profile. The other profile's number would select the wrong encoding.
  EXPECT_EQ(respondidos[0][0].tipo, tipoDelPerfil) << respuesta;
  EXPECT_EQ(respondidos[0][0].nombre, "H265") << respuesta;

  ASSERT_TRUE(llamada.conectada(*llamada.eventosDelVisor));
  llamada.alimentarVideo(30);
  ASSERT_TRUE(llamada.cuadros.esperar(10, 10s)) << llamada.cuadros.cantidad();
  // The statistics name the codec but not its parameters. This log line proves that the encoder
  // was requested with the answered profile.
  EXPECT_TRUE(registro.contiene("WebRTC pide codificador H265 [\"level-id\": \"156\", \"profile-id\": \"" +
                                std::string(caso.perfil) + "\", \"tier-flag\": \"0\", \"tx-mode\": \"SRST\"]"));
  EXPECT_EQ(medir(*llamada.anfitrion, 300ms).codec, caso.codec);
  EXPECT_EQ(medir(*llamada.visor, 300ms).codec, caso.codec);
}

// Each profile goes with the colour setting that makes the viewer decode it: "1" with `bueno`, "4"
// with `automatico`.
INSTANTIATE_TEST_SUITE_P(PorPerfil, PerfilEstricto,
                         ::testing::Values(CasoDePerfil{"Main", "1", zv::Preferencias::Color::bueno, "H265"},
                                           CasoDePerfil{"Completo", "4", zv::Preferencias::Color::automatico,
                                                        "H265 4:4:4"}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(LlamadaWebRTCIntegracion, PedirCuadroCompletoHaceClaveElSiguienteCuadroDecodificado) {
  LlamadaDePrueba llamada;
  llamada.conectar();
  ASSERT_TRUE(llamada.conectada(*llamada.eventosDelVisor));
  llamada.alimentarVideo(30);
  ASSERT_TRUE(llamada.cuadros.esperar(10, 10s));
  // With the steady feed stopped, the frames delivered by hand below are the only new ones, so
  // each can be tied to a change in the counters.
  llamada.detenerVideo();

  // Counts of the viewer's decoder once nothing is in flight.
  struct Cuentas {
    std::uint32_t decodificados = 0, claves = 0;
    // Lets `quietas` compare both counters at once; a change in either means that frames are still
    // arriving.
    bool operator==(const Cuentas&) const = default;
  };
  auto cuentas = [&] {
    auto* v = videoEntrante(*informe(*llamada.visor));
    return v ? Cuentas{*v->frames_decoded, *v->key_frames_decoded} : Cuentas{};
  };
  // Reads the counters every 100 ms until two readings in a row agree. It gives up after 50
  // rounds, about five seconds, and returns the last reading, so a stream that never settles shows
  // up as a failed count and not as a hang.
  auto quietas = [&] {
    Cuentas antes = cuentas();
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(100ms);
      Cuentas ahora = cuentas();
      if (ahora == antes) return ahora;
      antes = ahora;
    }
    return antes;
  };
  // Seeing the frame arrive is not enough, because the statistics may lag behind it. The counters
  // must settle too before they are returned.
  auto unCuadro = [&](std::uint16_t numero) {
    llamada.entregarCuadro(numero);
    EXPECT_TRUE(llamada.cuadros.esperarNumero(numero, 5s)) << numero;
    return quietas();
  };

  // The starting point for the differences below. From 10 decoded and 1 key, the unasked frame
  // must give 11 and 1, the requested one 12 and 2, and the one after it must leave the keys at 2.
  const Cuentas inicio = quietas();
  ASSERT_GE(inicio.claves, 1u);
  // Without asking, the next frame is not a key frame.
  Cuentas sinPedir = unCuadro(1000);
  EXPECT_EQ(sinPedir.decodificados, inicio.decodificados + 1);
  EXPECT_EQ(sinPedir.claves, inicio.claves);

  // The request is made before the frame is delivered and names no call: it goes to the factory,
  // which is shared by the process.
  zv::FabricaDeCodificadores::pedirCuadroCompleto();
  Cuentas pedido = unCuadro(1001);
  EXPECT_EQ(pedido.decodificados, sinPedir.decodificados + 1);
  EXPECT_EQ(pedido.claves, sinPedir.claves + 1);

  // And only that one.
  Cuentas despues = unCuadro(1002);
  EXPECT_EQ(despues.claves, pedido.claves);
}

TEST_F(LlamadaWebRTCIntegracion, ElTonoDeLaMacSuenaEnLaSalidaDelVisorEnEstereo) {
  pl::SumideroDeRegistro registro;
  LlamadaDePrueba llamada;
  auto [oferta, respuesta] = llamada.conectar();
  // Both sides asked for stereo Opus (WebRTC writes the parameters back in
  // its own order); the microphone's section is found.
  for (const auto* sdp : {&oferta, &respuesta}) {
    // 111 is the payload type both descriptions use for Opus. The searched prefix is 11 characters
    // long, which is the 11 added and subtracted below to keep only the parameters.
    const auto desde = sdp->find("a=fmtp:111 ");
    ASSERT_NE(desde, std::string::npos);
    // Semicolons are put around the list so that whole parameters can be matched. Without them
    // "stereo=1" would be found inside "sprop-stereo=1" even if the first were missing.
    const std::string parametros = ";" + sdp->substr(desde + 11, sdp->find("\r\n", desde) - desde - 11) + ";";
    for (const char* p : {"stereo=1", "sprop-stereo=1", "maxaveragebitrate=192000"}) {
      EXPECT_NE(parametros.find(std::string(";") + p + ";"), std::string::npos) << parametros;
    }
  }
  ASSERT_TRUE(llamada.microfono->mid());
  // The section identifier found by reading the offer's text must be the one WebRTC assigned to
  // the microphone's transceiver.
  EXPECT_EQ(ConexionWebRTC::midDelMicrofono(oferta), *llamada.microfono->mid());
  ASSERT_TRUE(llamada.conectada(*llamada.eventosDelVisor));
  llamada.alimentarSonido(1000, 1500);
  // Once the tone is heard, listen to it for a second.
  bool suena = false;
  for (int i = 0; i < 300 && !suena; ++i) {
    std::this_thread::sleep_for(50ms);
    const auto hasta = llamada.sonidoRecibido();
    // 9600 samples are a tenth of a second of interleaved stereo at 48 kHz. Looking only at the
    // newest ones means the tone is sounding now. The loop allows 300 waits of 50 ms, 15 seconds,
    // for that to happen.
    suena = hasta.size() >= 9600 && std::any_of(hasta.end() - 9600, hasta.end(), [](auto m) { return m != 0; });
  }
  ASSERT_TRUE(suena);
  // Drops the silence and the start of the tone, which would spoil a frequency obtained by
  // counting crossings.
  llamada.vaciarSonidoRecibido();
  std::this_thread::sleep_for(1000ms);
  const auto recibido = llamada.sonidoRecibido();
  // A second of stereo is 96000 samples. Asking for 76800, eight tenths of it, leaves room for
  // late delivery.
  ASSERT_GE(recibido.size(), 2u * 48000 * 8 / 10);
  // Each channel carries its own tone: stereo end to end.
  EXPECT_NEAR(zv::pruebas::frecuenciaPorCruces(recibido, 0), 1000, 30);
  // Both tolerances are 3 percent: 30 of 1000 and 45 of 1500. The ranges do not overlap, so
  // swapped or mixed channels fail.
  EXPECT_NEAR(zv::pruebas::frecuenciaPorCruces(recibido, 1), 1500, 45);

  auto m = medir(*llamada.visor, 300ms);
  EXPECT_GT(m.sonidoKB, 1);
  EXPECT_GT(m.energiaDelSonido, 0);
  // Measures again with sound still arriving, which gives a repeated log line the chance to appear
  // before the lines are counted.
  medir(*llamada.visor, 100ms);
  int lineas = 0;
  for (const auto& t : registro.textos()) lineas += t.starts_with("Llega sonido de la Mac: ");
  // Once per process: none when an earlier test of this process logged it.
  EXPECT_LE(lineas, 1);
}

// One message of every kind, with content in every field.
std::vector<Mensaje> todosLosMensajes() {
  using M = Mensaje;
  using namespace zv;
  const Bytes mac1{0x00, 0x1b, 0x63, 0x84, 0x45, 0xe6}, mac2{0xa4, 0x83, 0xe7, 0x01, 0x02, 0x03};
  const CampoDeTexto campo{CampoDeTexto::Tipo::texto, RectanguloEnPuntos{10, 20, 2, 18}, std::nullopt, 1512, 982};
  const PedidoDePantalla pedido{1, 2360, 1640, 2, 120, PedidoDePantalla::Modo::nativa, 390, 844};
  const DistribucionDelTeclado distribucion{"ABC", {{0, "a", "A", "\xC3\xA5", "\xC3\x85"}}};
  // A new kind of message needs an entry here, or the coverage check in the test below fails.
  // Entries must also differ from one another, because that test expects to find each exactly
  // once.
  std::vector<Mensaje> v{
      M::Raton{EventoDeRaton::Desplazar{1, -2, FaseDeDesplazamiento::puedeEmpezar, FaseDeImpulso::termina, true}},
      M::Tecla{EventoDeTecla{40, true, {Modificadores::mayusculas, Modificadores::comando}}},
      M::Texto{"hola \xC3\xB1"},
      M::Pausa{true},
      M::TamanoDelVisor{1920, 1080},
      M::PantallaDelVisor{2360, 1640, 2, 60},
      M::CapacidadesDelVisor{7},
      M::Bloqueos{Bloqueo::mayusculas},
      M::Preferencias{},
      M::PantallaExtraDelVisor{2, 1280, 800, 1, 30},
      M::PantallaActiva{3},
      M::Pantalla{1512, 982},
      M::Portapapeles{"x\ny"},
      M::FormaDelPuntero{4, 6, 2, Bytes{0x89, 'P', 'N', 'G'}},
      M::PosicionDelPuntero{true, 0.5f, 1},
      M::SesionTomada{},
      M::DireccionesFisicas{{mac1, mac2}},
      M::OfertaDeArchivos{7, {{"a.txt", 5}, {"\xC3\xB1", 300}}},
      M::PedirArchivo{7, 1},
      M::PedazoDeArchivo{7, 1, Bytes(60000, 0x5A)},
      M::ArchivoListo{7, 1, true},
      M::PantallaExtra{1, 1280, 800},
      M::CapacidadesDelAnfitrion{223},
      M::AjustesDePantalla{150, BitDeAjustesDePantalla::conservarPantallas},
      M::PedidoDePantalla{pedido},
      M::Reacomodando{2, true},
      M::Latido{},
      M::MasCapacidadesDelAnfitrion{7},
      M::AppAlFrente{{"org.ejemplo.Nube", "Nubela"}, Bytes{0x89}},
      M::PedirAppsAbiertas{},
      M::AppsAbiertas{{{"a.b", "B"}, {"", ""}}},
      M::IconoDeApp{"com.x", Bytes{1, 2}},
      M::TraerAppAlFrente{"com.x"},
      M::CampoDeTexto{campo},
      M::IniciarDictado{},
      M::ResultadoDelDictado{ResultadoDelDictado::fallo},
      M::DistribucionDelTeclado{distribucion},
  };
  return v;
}

TEST_F(LlamadaWebRTCIntegracion, CadaMensajeCruzaIntactoEnAmbosSentidos) {
  const auto todos = todosLosMensajes();
  // A set of variant indices ignores repeats, so its size equals the number of alternatives only
  // if each one appears in the list.
  std::set<std::size_t> casos;
  for (const auto& m : todos) casos.insert(m.caso.index());
  ASSERT_EQ(casos.size(), std::variant_size_v<Mensaje::Caso>);

  LlamadaDePrueba llamada;
  llamada.conectar();
  auto controlDelVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalAbierto>(*llamada.eventosDelVisor);
  auto entradaDelAnfitrion = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalDeEntrada>(*llamada.eventosDelAnfitrion);
  ASSERT_TRUE(controlDelVisor && entradaDelAnfitrion);
  // The collectors are attached before anything is sent, so no message can arrive without a
  // listener.
  zv::pruebas::Recolector<Mensaje> enElVisor(controlDelVisor->mensajes);
  zv::pruebas::Recolector<Mensaje> enElAnfitrion(llamada.control->mensajes);
  zv::pruebas::Recolector<Mensaje> porEntrada(entradaDelAnfitrion->mensajes);
  for (auto* canal : {llamada.control.get(), controlDelVisor.get(), llamada.entrada.get()})
    ASSERT_TRUE(esperarAbierto(*canal)) << canal->etiqueta();

  // Three channels carry the same list: control in both directions, and the input channel from
  // viewer to host.
  for (const auto& m : todos) {
    llamada.control->enviar(m);
    controlDelVisor->enviar(m);
    llamada.entrada->enviar(m);
  }
  ASSERT_TRUE(enElVisor.esperarCantidad(todos.size()));
  ASSERT_TRUE(enElAnfitrion.esperarCantidad(todos.size()));
  // The control channel is ordered, so the whole sequence must match and not just its contents.
  EXPECT_EQ(enElVisor.elementos(), todos);
  EXPECT_EQ(enElAnfitrion.elementos(), todos);
  // "entrada" keeps no order; on loopback nothing is lost.
  ASSERT_TRUE(porEntrada.esperarCantidad(todos.size()));
  // With no order to rely on, each message is counted instead. A count of 1 rules out both a loss
  // and a duplicate.
  for (const auto& m : todos) {
    const auto recibidos = porEntrada.elementos();
    EXPECT_EQ(std::count(recibidos.begin(), recibidos.end(), m), 1) << int(m.etiqueta());
  }
}

TEST_F(LlamadaWebRTCIntegracion, UnMensajeMayorQueLoQueAdmiteElVisorNoCierraElCanal) {
  // A viewer stack that takes at most 16 KiB per message.
  constexpr std::size_t maximo = 16384;
  LlamadaDePrueba::Opciones opciones;
  // Rewrites the limit that the viewer announces in its answer, so the host believes it is talking
  // to a smaller stack. The replacement is guarded because EXPECT does not stop the lambda when
  // the text is absent.
  opciones.cambiarRespuesta = [](std::string sdp) {
    const std::string propio = "a=max-message-size:262144";
    const auto donde = sdp.find(propio);
    EXPECT_NE(donde, std::string::npos);
    if (donde != std::string::npos) sdp.replace(donde, propio.size(), "a=max-message-size:" + std::to_string(maximo));
    return sdp;
  };
  LlamadaDePrueba llamada(opciones);
  llamada.conectar();
  auto controlDelVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalAbierto>(*llamada.eventosDelVisor);
  ASSERT_TRUE(controlDelVisor);
  zv::pruebas::Recolector<Mensaje> enElVisor(controlDelVisor->mensajes);
  ASSERT_TRUE(esperarAbierto(*llamada.control));
  // The negotiated limit must reach both the connection and the channel, since it is the channel
  // that refuses a message.
  EXPECT_EQ(llamada.anfitrion->maximoDeMensaje(), maximo);
  EXPECT_EQ(llamada.control->maximoDeMensaje(), maximo);

  // The clipboard message is its tag and the text.
  auto deTamano = [](std::size_t bytes) { return Mensaje(Mensaje::Portapapeles{std::string(bytes - 1, 'x')}); };
  // A size of 16384 means 16383 letters plus the tag byte. The sizes 16383 and 16384 must go and
  // 16385 must be refused, which makes the limit inclusive. Sending again after the refusal shows
  // that the channel survived it.
  EXPECT_EQ(llamada.control->enviar(deTamano(maximo - 1)), zv::ResultadoDeEnvio::enviado);
  EXPECT_EQ(llamada.control->enviar(deTamano(maximo + 1)), zv::ResultadoDeEnvio::demasiadoGrande);
  EXPECT_EQ(llamada.control->enviar(deTamano(maximo)), zv::ResultadoDeEnvio::enviado);
  EXPECT_EQ(llamada.control->enviar(Mensaje::Latido{}), zv::ResultadoDeEnvio::enviado);
  ASSERT_TRUE(enElVisor.esperarCantidad(3));
  // Exactly the three accepted messages arrive, in the order sent; the refused one leaves no
  // trace.
  EXPECT_EQ(enElVisor.elementos(), (std::vector<Mensaje>{deTamano(maximo - 1), deTamano(maximo), Mensaje::Latido{}}));
  EXPECT_TRUE(llamada.control->abierto());
  EXPECT_TRUE(controlDelVisor->abierto());
}

TEST_F(LlamadaWebRTCIntegracion, EnviarConEsperaSeFrenaPasadoElMiBYNoPierdeNada) {
  LlamadaDePrueba llamada;
  llamada.conectar();
  auto archivosDelVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalDeArchivos>(*llamada.eventosDelVisor);
  ASSERT_TRUE(archivosDelVisor);
  zv::pruebas::Recolector<Mensaje> recibidos(archivosDelVisor->mensajes);
  ASSERT_TRUE(esperarAbierto(*llamada.archivos));

  constexpr int cantidad = 150;  // 9 MB
  // The contents can be worked out again from the index, so the arrivals are compared without
  // keeping the originals. Piece 1 starts at byte 7 and piece 2 at 14, wrapping at 256, so a piece
  // that is swapped or cut short does not match.
  auto pedazo = [](int i) {
    zv::Bytes datos(60000);
    for (std::size_t k = 0; k < datos.size(); ++k) datos[k] = std::uint8_t(i * 7 + k);
    return Mensaje(Mensaje::PedazoDeArchivo{std::uint32_t(i), std::uint8_t(i), std::move(datos)});
  };
  const auto& canal = llamada.archivos->canal();
  std::uint64_t mayor = 0;
  int frenadas = 0;
  // The coroutine captures locals by reference, which works because this call does not return
  // until it has finished.
  pl::ejecutarYEsperar([&]() -> pl::Asincrono<void> {
    for (int i = 0; i < cantidad; ++i) {
      // Counts the sends that begin with the buffer already over the limit, the ones that have to
      // wait. If none did, the bound checked below would prove nothing.
      if (canal->buffered_amount() > CanalDeControl::limiteDelColchon) ++frenadas;
      Mensaje m = pedazo(i);
      co_await llamada.archivos->enviarConEspera(std::move(m));
      mayor = std::max(mayor, canal->buffered_amount());
    }
  });
  EXPECT_GT(frenadas, 0);
  // A send goes ahead once the buffer is back within the limit, so the most it can hold is the
  // limit plus one encoded piece. All pieces have the same size, so piece 0 stands for any of
  // them.
  EXPECT_LE(mayor, CanalDeControl::limiteDelColchon + pedazo(0).codificado().size());

  ASSERT_TRUE(recibidos.esperarCantidad(cantidad, 120s)) << recibidos.elementos().size();
  const auto llegados = recibidos.elementos();
  // An ASSERT inside the loop stops at the first wrong piece instead of reporting all those after
  // it.
  for (int i = 0; i < cantidad; ++i) ASSERT_EQ(llegados[i], pedazo(i)) << i;
  EXPECT_TRUE(llamada.archivos->abierto());
}

struct CasoDeCierre {
  const char* nombre;
  // Chooses which side closes first; the same checks then run with the roles exchanged.
  bool primeroElAnfitrion;
};
void PrintTo(const CasoDeCierre& c, std::ostream* os) { *os << c.nombre; }

class CerrarUnLado : public LlamadaWebRTCIntegracion, public ::testing::WithParamInterface<CasoDeCierre> {};

TEST_P(CerrarUnLado, TerminaSusEventosYElOtroVeCerrarseLosCanales) {
  // Held by pointer so that the test can destroy the call itself, at a chosen moment, and time it.
  auto llamada = std::make_unique<LlamadaDePrueba>();
  llamada->conectar();
  llamada->alimentarVideo(30);
  llamada->alimentarSonido(440, 440);
  // Frames are already arriving, so the close happens with media in progress rather than on an
  // idle connection.
  ASSERT_TRUE(llamada->cuadros.esperar(5, 10s));
  auto controlDelVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalAbierto>(*llamada->eventosDelVisor);
  ASSERT_TRUE(controlDelVisor);
  zv::pruebas::Recolector<Mensaje> delControlDelVisor(controlDelVisor->mensajes);
  zv::pruebas::Recolector<Mensaje> delControlDelAnfitrion(llamada->control->mensajes);

  // These are references to the call's own members, so closing through them acts on the real
  // objects and leaves ownership where it was.
  auto& primero = GetParam().primeroElAnfitrion ? llamada->anfitrion : llamada->visor;
  auto& segundo = GetParam().primeroElAnfitrion ? llamada->visor : llamada->anfitrion;
  auto& eventosDelPrimero = GetParam().primeroElAnfitrion ? llamada->eventosDelAnfitrion : llamada->eventosDelVisor;
  auto& eventosDelSegundo = GetParam().primeroElAnfitrion ? llamada->eventosDelVisor : llamada->eventosDelAnfitrion;

  primero->cerrar();
  EXPECT_TRUE(eventosDelPrimero->esperarFin(1s));
  // The other side's channels close with the association; its owner then
  // closes it, which ends its events.
  EXPECT_TRUE(delControlDelVisor.esperarFin(15s));
  EXPECT_TRUE(delControlDelAnfitrion.esperarFin(15s));
  // Losing its channels does not end the second side's events; only its own `cerrar` does. An
  // owner that waits for the events to end must therefore close its side first.
  EXPECT_FALSE(eventosDelSegundo->terminado());
  segundo->cerrar();
  EXPECT_TRUE(eventosDelSegundo->esperarFin(1s));

  // Everything of the call is released while WebRTC's threads run on.
  controlDelVisor.reset();
  // The local reference to the viewer's channel is dropped before this, so that it does not
  // outlive the call. The limit of five seconds then catches a teardown that stalls waiting on
  // another thread.
  const auto inicio = std::chrono::steady_clock::now();
  llamada.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
}

INSTANTIATE_TEST_SUITE_P(PorLado, CerrarUnLado,
                         ::testing::Values(CasoDeCierre{"ElAnfitrion", true}, CasoDeCierre{"ElVisor", false}),
                         [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
