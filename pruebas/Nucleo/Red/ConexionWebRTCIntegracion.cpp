// Two peer connections in one process over loopback, on factories of their
// own without media codecs.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/MotorWebRTC.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "comun/Recolector.h"
#include "comun/RedDePrueba.h"

using namespace std::chrono_literals;
namespace pl = zv::plataforma;
using zv::CanalDeControl;
using zv::ConexionWebRTC;
using zv::pruebas::Recolector;

namespace {

using EventoWebRTC = ConexionWebRTC::Evento;
using Estado = webrtc::PeerConnectionInterface::PeerConnectionState;

// "protocol address type" of each candidate line.
std::vector<std::string> candidatos(const std::string& sdp) {
  std::vector<std::string> r;
  std::istringstream lineas(sdp);
  for (std::string l; std::getline(lineas, l);) {
    if (!l.starts_with("a=candidate:")) continue;
    std::istringstream campos(l);
    std::string fundamento, componente, protocolo, prioridad, direccion, puerto, typ, tipo;
    campos >> fundamento >> componente >> protocolo >> prioridad >> direccion >> puerto >> typ >> tipo;
    r.push_back(protocolo + " " + direccion + " " + tipo);
  }
  return r;
}

// Picks the events that hold one alternative of the variant and copies them in their order of
// arrival, so that tests can count them or take them by index.
template <class Caso>
std::vector<Caso> casos(const std::vector<EventoWebRTC>& eventos) {
  std::vector<Caso> r;
  for (const auto& e : eventos) {
    if (auto c = std::get_if<Caso>(&e)) r.push_back(*c);
  }
  return r;
}

// Looks through the whole history, not just the last state, so it stays true even if the
// connection has moved on from connected by the time it is asked.
bool conectada(const std::vector<EventoWebRTC>& eventos) {
  for (const auto& e : casos<ConexionWebRTC::Estado>(eventos)) {
    if (e.estado == Estado::kConnected) return true;
  }
  return false;
}

// Gives each test a host and a viewer, each on an engine of its own, joined by nothing but the SDP
// texts that `negociar` passes between them. The usual order in a test is to open the host's
// channels, attach the event collectors, and then negotiate.
class ConexionWebRTCIntegracion : public ::testing::Test {
 protected:
  // Connections before factories: a factory outlives every object of it.
  std::unique_ptr<zv::MotorWebRTC> motorDelAnfitrion = zv::pruebas::motorDePrueba();
  std::unique_ptr<zv::MotorWebRTC> motorDelVisor = zv::pruebas::motorDePrueba();
  std::shared_ptr<ConexionWebRTC> anfitrion = std::make_shared<ConexionWebRTC>(motorDelAnfitrion->fabrica());
  std::shared_ptr<ConexionWebRTC> visor = std::make_shared<ConexionWebRTC>(motorDelVisor->fabrica());

  // Runs after the test body has returned, so the channels and collectors held in its locals are
  // already gone when the connections are released.
  void TearDown() override {
    anfitrion.reset();
    visor.reset();
  }

  // To be called before the offer is made: WebRTC puts a data section in an offer only if a
  // channel already exists, and one first created later would need another negotiation.
  std::shared_ptr<CanalDeControl> abrirEnElAnfitrion(const std::string& etiqueta) {
    auto configuracion = CanalDeControl::configuracion();
    auto canal = anfitrion->conexion()->CreateDataChannelOrError(etiqueta, &configuracion);
    EXPECT_TRUE(canal.ok());
    return std::make_shared<CanalDeControl>(canal.MoveValue());
  }

  // Offer, answer and its application, as the signalling would carry them.
  // `antesDeResponder` runs on the viewer's connection before its answer.
  std::pair<std::string, std::string> negociar(
      std::function<void(webrtc::PeerConnectionInterface&)> antesDeResponder = {}) {
    // The coroutine borrows the fixture and the argument by reference, which holds because this
    // call blocks until it has returned its pair.
    return pl::ejecutarYEsperar([&]() -> pl::Asincrono<std::pair<std::string, std::string>> {
      std::string oferta = co_await anfitrion->ofertaCompleta();
      std::string respuesta = co_await visor->respuestaCompleta(oferta, antesDeResponder);
      co_await anfitrion->aceptar(respuesta);
      co_return std::make_pair(oferta, respuesta);
    });
  }
};

TEST_F(ConexionWebRTCIntegracion, LosCanalesLleganPorSuEtiquetaYLosCandidatosSonDeLoopback) {
  auto control = abrirEnElAnfitrion(ConexionWebRTC::etiquetaDeControl);
  auto archivos = abrirEnElAnfitrion(ConexionWebRTC::etiquetaDeArchivos);
  // Attached before negotiating, so that the first states and channels are collected too.
  Recolector<EventoWebRTC> eventosDelVisor(visor->eventos);
  Recolector<EventoWebRTC> eventosDelAnfitrion(anfitrion->eventos);

  std::shared_ptr<CanalDeControl> entrada;
  std::vector<std::shared_ptr<CanalDeControl>> otrosDelVisor;
  // The viewer adds its channels between receiving the offer and answering it. They travel over
  // the data section that the host's offer already has, so no second round is needed.
  auto [oferta, respuesta] = negociar([&](webrtc::PeerConnectionInterface& pc) {
    auto configuracion = CanalDeControl::configuracionDeEntrada();
    entrada = std::make_shared<CanalDeControl>(pc.CreateDataChannelOrError("entrada", &configuracion).MoveValue());
    auto normal = CanalDeControl::configuracion();
    // None of these is exactly a reserved label. "Archivos" differs from "archivos" only in its
    // capital, which shows that labels are matched by case.
    for (const char* etiqueta : {"", "Archivos", "otro"}) {
      otrosDelVisor.push_back(
          std::make_shared<CanalDeControl>(pc.CreateDataChannelOrError(etiqueta, &normal).MoveValue()));
    }
  });

  // Every candidate is on loopback, UDP and TCP alike.
  auto deLaOferta = candidatos(oferta);
  ASSERT_FALSE(deLaOferta.empty());
  bool hayTcp = false;
  for (const auto& c : deLaOferta) {
    // The spaces on both sides make the address match as a whole field, not as part of a longer
    // one.
    EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
    hayTcp = hayTcp || c.starts_with("tcp ");
  }
  EXPECT_TRUE(hayTcp);
  for (const auto& c : candidatos(respuesta)) EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;

  ASSERT_TRUE(eventosDelVisor.esperar(conectada));
  ASSERT_TRUE(eventosDelAnfitrion.esperar(conectada));

  // The viewer sees the host's two channels; the host sees "entrada" as such
  // and every other label, the empty one and a different case included, as
  // a plain opened channel.
  ASSERT_TRUE(eventosDelVisor.esperar([](const auto& v) {
    return casos<ConexionWebRTC::CanalAbierto>(v).size() == 1 && casos<ConexionWebRTC::CanalDeArchivos>(v).size() == 1;
  }));
  EXPECT_EQ(casos<ConexionWebRTC::CanalAbierto>(eventosDelVisor.elementos())[0].canal->etiqueta(), "control");
  ASSERT_TRUE(eventosDelAnfitrion.esperar([](const auto& v) {
    return casos<ConexionWebRTC::CanalDeEntrada>(v).size() == 1 && casos<ConexionWebRTC::CanalAbierto>(v).size() == 3;
  }));
  std::vector<std::string> etiquetas;
  for (const auto& c : casos<ConexionWebRTC::CanalAbierto>(eventosDelAnfitrion.elementos())) {
    etiquetas.push_back(c.canal->etiqueta());
  }
  // The three channels may be announced in any order. Sorting by bytes puts the empty label first,
  // then the capital "A", then "otro".
  std::sort(etiquetas.begin(), etiquetas.end());
  EXPECT_EQ(etiquetas, (std::vector<std::string>{"", "Archivos", "otro"}));
  EXPECT_TRUE(casos<ConexionWebRTC::CanalDeArchivos>(eventosDelAnfitrion.elementos()).empty());

  // Events come in order: the states go forward, never back.
  std::vector<Estado> estados;
  // The comparison relies on the order of WebRTC's enumerators: new, connecting, connected.
  // Repeated states would still pass as sorted. The list can't be empty here, since `conectada`
  // has already found an entry in it.
  for (const auto& e : casos<ConexionWebRTC::Estado>(eventosDelVisor.elementos())) estados.push_back(e.estado);
  EXPECT_EQ(estados.back(), Estado::kConnected);
  EXPECT_TRUE(std::is_sorted(estados.begin(), estados.end()));
}

TEST_F(ConexionWebRTCIntegracion, CerrarTerminaLosEventosDeAmbosLados) {
  auto control = abrirEnElAnfitrion(ConexionWebRTC::etiquetaDeControl);
  Recolector<EventoWebRTC> eventosDelVisor(visor->eventos);
  Recolector<EventoWebRTC> eventosDelAnfitrion(anfitrion->eventos);
  negociar();
  ASSERT_TRUE(eventosDelVisor.esperar(conectada));
  ASSERT_TRUE(eventosDelAnfitrion.esperar(conectada));

  // Closing ends the event stream of this side alone. The viewer's stays open until
  // `visor->cerrar()`, which is why the two ends are awaited separately.
  anfitrion->cerrar();
  EXPECT_TRUE(eventosDelAnfitrion.esperarFin());
  // The viewer learns it from the network and its owner closes it.
  ASSERT_TRUE(eventosDelVisor.esperar(
      [](const auto& v) {
        for (const auto& e : casos<ConexionWebRTC::Estado>(v)) {
          // Which of these states shows the loss first depends on timing, so one of them is
          // enough. The wait of 40 s leaves room for WebRTC to notice a silent peer by its own
          // timeouts.
          if (e.estado == Estado::kDisconnected || e.estado == Estado::kFailed || e.estado == Estado::kClosed)
            return true;
        }
        return false;
      },
      40s));
  visor->cerrar();
  EXPECT_TRUE(eventosDelVisor.esperarFin());
  // Closing twice is harmless.
  anfitrion->cerrar();
}

TEST_F(ConexionWebRTCIntegracion, UnaRespuestaIlegibleDaElErrorDeWebRTC) {
  abrirEnElAnfitrion(ConexionWebRTC::etiquetaDeControl);
  auto resultado = pl::ejecutarYEsperar([&]() -> pl::Asincrono<std::string> {
    // Leaves an offer pending, so that the refusal below comes from the unreadable text and not
    // from the signalling state.
    co_await anfitrion->ofertaCompleta();
    try {
      co_await anfitrion->aceptar("esto no es SDP");
    } catch (const zv::ErrorDeWebRTC& e) {
      co_return std::string(e.what());
    }
    co_return std::string("sin error");
  });
  // The first check tells a thrown error from the marker returned when nothing was thrown; the
  // second asks that the error carry a message.
  EXPECT_NE(resultado, "sin error");
  EXPECT_FALSE(resultado.empty());

  // An answer while no offer is pending is refused by WebRTC itself.
  auto otro = std::make_shared<ConexionWebRTC>(motorDelVisor->fabrica());
  auto rechazo = pl::ejecutarYEsperar([&]() -> pl::Asincrono<bool> {
    try {
      co_await otro->aceptar("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
    } catch (const zv::ErrorDeWebRTC&) {
      co_return true;
    }
    co_return false;
  });
  EXPECT_TRUE(rechazo);
}

TEST(RecoleccionIntegracion, UnaRecoleccionCompletaNoEsperaElPlazo) {
  // Virtual time stands still: only the end of gathering can finish the offer.
  pl::RelojVirtual reloj;
  auto motor = zv::pruebas::motorDePrueba();
  auto conexion = std::make_shared<ConexionWebRTC>(motor->fabrica());
  auto configuracion = CanalDeControl::configuracion();
  conexion->conexion()->CreateDataChannelOrError("control", &configuracion);
  std::string oferta;
  auto tarea = pl::Tarea::iniciar([&]() -> pl::Asincrono<void> { oferta = co_await conexion->ofertaCompleta(); });
  // Polls in real time, up to 1000 × 10 ms = 10 s, since gathering runs on WebRTC's threads and
  // the virtual clock doesn't move. Asserting before the blocking wait turns a stuck offer into a
  // failure instead of a hang.
  for (int i = 0; i < 1000 && !tarea.terminada(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(tarea.terminada());
  tarea.esperarBloqueando();
  EXPECT_FALSE(candidatos(oferta).empty());
  EXPECT_EQ(conexion->conexion()->ice_gathering_state(), webrtc::PeerConnectionInterface::kIceGatheringComplete);
  // The 3 s timer went with it.
  EXPECT_EQ(reloj.temporizadoresPendientes(), 0u);
  conexion.reset();
}

TEST(RecoleccionIntegracion, SinRedLaOfertaSaleALos3SegundosConLoQueHaya) {
  pl::RelojVirtual reloj;
  zv::MotorWebRTC::Partes partes;
  // With this network gathering finds no candidate and never completes, as the last checks
  // confirm, which leaves the timer as the only way out.
  partes.red = std::make_unique<zv::pruebas::RedMuda>();
  auto motor = std::make_unique<zv::MotorWebRTC>(std::move(partes));
  auto conexion = std::make_shared<ConexionWebRTC>(motor->fabrica());
  auto configuracion = CanalDeControl::configuracion();
  conexion->conexion()->CreateDataChannelOrError("control", &configuracion);

  std::string oferta;
  auto tarea = pl::Tarea::iniciar([&]() -> pl::Asincrono<void> { oferta = co_await conexion->ofertaCompleta(); });
  // WebRTC's own threads make the offer; the 3 s wait then starts.
  for (int i = 0; i < 500 && reloj.temporizadoresPendientes() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(reloj.temporizadoresPendientes(), 1u);
  // The two steps add up to exactly 3000 ms: at 2999 the offer must still be waiting, and one more
  // millisecond must release it.
  reloj.avanzar(2999ms);
  EXPECT_FALSE(tarea.terminada());
  reloj.avanzar(1ms);
  // The task may finish on another thread after the clock moves, so `oferta` is read only once
  // this wait has returned.
  tarea.esperarBloqueando();
  // The offer is usable as a description, with its data section, though it names no address.
  // Gathering is still under way, so the timeout didn't need to stop it.
  EXPECT_NE(oferta.find("m=application"), std::string::npos);
  EXPECT_TRUE(candidatos(oferta).empty());
  EXPECT_EQ(conexion->conexion()->ice_gathering_state(), webrtc::PeerConnectionInterface::kIceGatheringGathering);
  conexion.reset();
}

}  // namespace
