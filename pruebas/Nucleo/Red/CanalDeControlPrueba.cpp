/*
 * Exercises CanalDeControl against a fake WebRTC data channel. The test plays the peer by pushing
 * bytes and state changes into the fake, then looks at what came out of the message stream or at
 * what the fake was asked to send. Sending is covered in two forms: the plain one, which hands the
 * message over at once and reports the outcome, and the one with back-pressure, which first waits
 * for the channel's buffer to drain. The latter runs on a virtual clock, where a test starts the
 * send, lets it settle and then advances time itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Nucleo/Red/CanalDeControl.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CanalFalso.h"

using namespace std::chrono_literals;
namespace pl = zv::plataforma;
using zv::CanalDeControl;
using zv::Mensaje;
using zv::pruebas::CanalFalso;
using Estado = webrtc::DataChannelInterface::DataState;

namespace {

class CanalDeControlPrueba : public ::testing::Test {
 protected:
  // Declared before canal, whose initialiser uses it.
  rtc::scoped_refptr<CanalFalso> falso = CanalFalso::crear();
  std::shared_ptr<CanalDeControl> canal = std::make_shared<CanalDeControl>(falso);

  // Returns when the stream ends, so a test has to close the fake first or this waits on.
  std::vector<Mensaje> leerHastaElFin() {
    return pl::ejecutarYEsperar([this]() -> pl::Asincrono<std::vector<Mensaje>> {
      std::vector<Mensaje> leidos;
      while (auto m = co_await canal->mensajes.siguiente()) leidos.push_back(std::move(*m));
      co_return leidos;
    });
  }
};

TEST_F(CanalDeControlPrueba, LosMensajesSeGuardanEnOrdenYLoIlegibleSeDescarta) {
  ASSERT_EQ(falso->observador(), canal.get());
  falso->recibir(Mensaje(Mensaje::Texto{"uno"}).codificado());
  falso->recibir({0xFE, 1, 2});                                       // an unknown tag
  falso->recibir({});                                                 // nothing at all
  falso->recibir(Mensaje(Mensaje::Pausa{true}).codificado(), false);  // sent as text: read all the same
  falso->recibir({Mensaje::Pantalla::etiqueta, 0, 0});                // cut short
  falso->recibir(Mensaje(Mensaje::Latido{}).codificado());
  // Nobody read yet: all of it waits, and the close comes after it.
  falso->cambiarEstado(Estado::kClosed);
  // The second close and the message after it must leave no trace in the stream.
  falso->cambiarEstado(Estado::kClosed);
  falso->recibir(Mensaje(Mensaje::Texto{"tarde"}).codificado());

  EXPECT_EQ(leerHastaElFin(), (std::vector<Mensaje>{Mensaje::Texto{"uno"}, Mensaje::Pausa{true}, Mensaje::Latido{}}));
}

TEST_F(CanalDeControlPrueba, LaAdmisionVeCadaMensajeAntesDeQueEspereYPuedeQuitarleLosBytes) {
  // fijarAdmision returns how many messages were queued when the hook went in: these 2.
  falso->recibir(Mensaje(Mensaje::Texto{"antes"}).codificado());
  falso->recibir(Mensaje(Mensaje::Texto{"tambien antes"}).codificado());
  std::vector<Mensaje> vistos;
  // The two already waiting did not pass through it.
  EXPECT_EQ(canal->fijarAdmision([&](Mensaje& m) {
    vistos.push_back(m);
    // The copy in vistos was made first and keeps its 1000 bytes; the message itself is edited in
    // place, so it is queued without them.
    if (auto* p = std::get_if<Mensaje::PedazoDeArchivo>(&m.caso)) p->datos.clear();
    return !m.como<Mensaje::Latido>();
  }),
            2u);
  falso->recibir(Mensaje(Mensaje::PedazoDeArchivo{1, 0, zv::Bytes(1000, 7)}).codificado());
  falso->recibir(Mensaje(Mensaje::Latido{}).codificado());  // refused: dropped
  falso->recibir({0xFE});                                   // undecodable: never seen
  falso->recibir(Mensaje(Mensaje::Texto{"despues"}).codificado());
  falso->cambiarEstado(Estado::kClosed);
  EXPECT_EQ(vistos, (std::vector<Mensaje>{Mensaje::PedazoDeArchivo{1, 0, zv::Bytes(1000, 7)}, Mensaje::Latido{},
                                          Mensaje::Texto{"despues"}}));
  EXPECT_EQ(leerHastaElFin(), (std::vector<Mensaje>{Mensaje::Texto{"antes"}, Mensaje::Texto{"tambien antes"},
                                                    Mensaje::PedazoDeArchivo{1, 0, {}}, Mensaje::Texto{"despues"}}));
}

TEST_F(CanalDeControlPrueba, AlAbrirseEnCadaAperturaDesdeQueSeFija) {
  falso->fijarEstado(Estado::kOpen);
  EXPECT_TRUE(canal->abierto());
  // Opened before the hook was set: that opening calls nothing.
  int llamadas = 0;
  canal->fijarAlAbrirse([&] { ++llamadas; });
  EXPECT_EQ(llamadas, 0);
  // Two of the four changes are to kOpen and both count, even the one that finds the channel
  // already open: 2 calls.
  for (auto e : {Estado::kConnecting, Estado::kClosing, Estado::kOpen, Estado::kOpen}) falso->cambiarEstado(e);
  EXPECT_EQ(llamadas, 2);
  int otra = 0;
  // A new hook replaces the old one, whose count stays at 2.
  canal->fijarAlAbrirse([&] { ++otra; });
  falso->cambiarEstado(Estado::kOpen);
  EXPECT_EQ(llamadas, 2);
  EXPECT_EQ(otra, 1);
  falso->cambiarEstado(Estado::kClosing);
  EXPECT_FALSE(canal->abierto());
  EXPECT_EQ(canal->etiqueta(), "control");
}

TEST_F(CanalDeControlPrueba, EnviarMandaLaFormaBinariaEnUnSoloMensajeEnCualquierEstado) {
  const Mensaje m = Mensaje::PedazoDeArchivo{7, 1, zv::Bytes(60000, 0xAB)};
  canal->enviar(m);  // still connecting: lost, without a report
  falso->fijarEstado(Estado::kOpen);
  canal->enviar(Mensaje::Latido{});
  // The fake records what it is handed in any state, so the message sent while connecting is here
  // too.
  ASSERT_EQ(falso->enviados().size(), 2u);
  EXPECT_EQ(falso->enviados()[0], m.codificado());
  EXPECT_EQ(falso->enviados()[1], Mensaje(Mensaje::Latido{}).codificado());
  EXPECT_EQ(falso->binarios(), (std::vector<bool>{true, true}));

  canal->cerrar();
  EXPECT_EQ(falso->cierresPedidos(), 1);
}

TEST_F(CanalDeControlPrueba, EnviarDiceSiElCanalTomoElMensaje) {
  EXPECT_EQ(canal->enviar(Mensaje::Latido{}), zv::ResultadoDeEnvio::noAceptado);
  falso->fijarEstado(Estado::kOpen);
  EXPECT_EQ(canal->enviar(Mensaje::Latido{}), zv::ResultadoDeEnvio::enviado);
  // Without a source of the maximum nothing is checked.
  EXPECT_FALSE(canal->maximoDeMensaje());
  // Far over the limit of the next test, yet sent, because this channel was built without a way to
  // ask for one.
  EXPECT_EQ(canal->enviar(Mensaje::Portapapeles{std::string(300000, 'x')}), zv::ResultadoDeEnvio::enviado);
}

TEST(CanalConMaximo, UnMensajeMayorQueElMaximoNegociadoNoSeEnviaYElCanalSigue) {
  pl::SumideroDeRegistro registro;
  auto falso = CanalFalso::crear("control");
  falso->fijarEstado(Estado::kOpen);
  // The channel asks for the maximum through the callback below, so changing this variable later
  // plays the end of the negotiation.
  std::optional<std::size_t> negociado;  // not negotiated yet
  int lecturas = 0;
  auto canal = std::make_shared<CanalDeControl>(falso, [&]() {
    ++lecturas;
    return negociado;
  });
  // The clipboard message is its tag and the text: 1 + n bytes.
  auto deTamano = [](std::size_t bytes) { return Mensaje(Mensaje::Portapapeles{std::string(bytes - 1, 'x')}); };
  // Before negotiation the size is not known and not checked.
  EXPECT_EQ(canal->enviar(deTamano(100)), zv::ResultadoDeEnvio::enviado);
  negociado = 64;
  // The limit is inclusive: 64 bytes go and 65 do not, and the small message after the refusal
  // shows that the channel still works. Sizes must be at least 1, since deTamano takes one off for
  // the tag.
  const std::vector<std::pair<std::size_t, zv::ResultadoDeEnvio>> casos = {
      {63, zv::ResultadoDeEnvio::enviado},
      {64, zv::ResultadoDeEnvio::enviado},
      {65, zv::ResultadoDeEnvio::demasiadoGrande},
      {1, zv::ResultadoDeEnvio::enviado},
  };
  for (const auto& [bytes, esperado] : casos) EXPECT_EQ(canal->enviar(deTamano(bytes)), esperado) << bytes;
  const auto enviados = falso->enviados();
  // The 100 bytes sent before negotiation are at index 0, then come 63, 64 and 1. The refused 65
  // never reached the fake.
  ASSERT_EQ(enviados.size(), 4u);
  EXPECT_EQ(enviados[1].size(), 63u);
  EXPECT_EQ(enviados[2].size(), 64u);
  EXPECT_EQ(enviados[3].size(), 1u);
  EXPECT_EQ(falso->cierresPedidos(), 0);
  EXPECT_TRUE(canal->abierto());
  EXPECT_TRUE(registro.contiene("Mensaje de 65 bytes para el canal \"control\", que admite hasta 64: no se envía"));
  // Once known, the maximum is kept: it does not change after negotiation.
  EXPECT_EQ(canal->maximoDeMensaje(), 64u);
  const int antes = lecturas;
  canal->enviar(deTamano(10));
  EXPECT_EQ(lecturas, antes);
}

TEST_F(CanalDeControlPrueba, SoltarloDejaDeObservarElCanal) {
  // The fixture still holds the fake, so a channel that went away without unregistering would
  // leave it a dangling observer.
  canal.reset();
  EXPECT_EQ(falso->observador(), nullptr);
}

TEST(ConfiguracionDeCanal, FiableYOrdenadoOSinOrdenNiReenvios) {
  auto fiable = CanalDeControl::configuracion();
  EXPECT_TRUE(fiable.ordered);
  // With both limits unset a WebRTC data channel resends until the message arrives.
  EXPECT_FALSE(fiable.maxRetransmits);
  EXPECT_FALSE(fiable.maxRetransmitTime);
  auto entrada = CanalDeControl::configuracionDeEntrada();
  EXPECT_FALSE(entrada.ordered);
  // Zero is not the same as unset: a lost message is never sent again.
  EXPECT_EQ(entrada.maxRetransmits, 0);
  EXPECT_FALSE(entrada.maxRetransmitTime);
}

// --- Send with back-pressure, on the virtual clock -----------------------------------

class EnviarConEsperaPrueba : public CanalDeControlPrueba {
 protected:
  // The waits of enviarConEspera run on this clock, so they end only when a test advances it or
  // cancels the task.
  pl::RelojVirtual reloj;
  const Mensaje mensaje = Mensaje::PedazoDeArchivo{1, 0, zv::Bytes(100, 1)};

  void SetUp() override { falso->fijarEstado(Estado::kOpen); }

  // The task uses the fixture and writes to resultados, so each test waits for it before reading
  // the result or ending.
  pl::Tarea enviar() {
    return pl::Tarea::iniciar([this]() -> pl::Asincrono<void> {
      resultados.push_back(co_await canal->enviarConEspera(mensaje));
    });
  }
  std::vector<zv::ResultadoDeEnvio> resultados;
  std::size_t enviados() const { return falso->enviados().size(); }
};

TEST_F(EnviarConEsperaPrueba, ConUnMiBJustoMandaSinEsperar) {
  // The limit itself still counts as room; waiting begins one byte above it.
  falso->fijarColchon(CanalDeControl::limiteDelColchon);
  auto t = enviar();
  reloj.asentar();
  EXPECT_EQ(enviados(), 1u);
  // No pending timer shows that the send did not go through a sleep.
  EXPECT_EQ(reloj.temporizadoresPendientes(), 0u);
  t.cancelar();  // ends a wait that should not be there
  t.esperarBloqueando();
}

TEST_F(EnviarConEsperaPrueba, EsperaEnPasosDe5msHastaQueBajaElColchon) {
  falso->fijarColchon(CanalDeControl::limiteDelColchon + 1);
  auto t = enviar();
  reloj.asentar();
  EXPECT_EQ(enviados(), 0u);
  // The first look at the buffer is already in this count, so what follows counts only the later
  // ones.
  const int consultas = falso->consultasDelColchon();
  reloj.avanzar(4ms);
  EXPECT_EQ(falso->consultasDelColchon(), consultas);
  reloj.avanzar(1ms);
  EXPECT_EQ(falso->consultasDelColchon(), consultas + 1);
  reloj.avanzar(50ms);
  // One look at 5 ms and ten more in the next 50 ms make 11.
  EXPECT_EQ(falso->consultasDelColchon(), consultas + 11);
  EXPECT_EQ(enviados(), 0u);

  // Lowering the buffer wakes nobody; the send sees it at its next 5 ms step.
  falso->fijarColchon(CanalDeControl::limiteDelColchon);
  reloj.avanzar(5ms);
  t.esperarBloqueando();
  ASSERT_EQ(enviados(), 1u);
  EXPECT_EQ(falso->enviados()[0], mensaje.codificado());
  EXPECT_EQ(resultados, std::vector{zv::ResultadoDeEnvio::enviado});
}

TEST_F(EnviarConEsperaPrueba, UnCanalQueDejaDeEstarAbiertoOUnaTareaCanceladaMandanIgual) {
  // Ten times the limit and never lowered, so only the close or the cancellation can end these
  // waits.
  falso->fijarColchon(10 * CanalDeControl::limiteDelColchon);
  auto porCierre = enviar();
  reloj.asentar();
  falso->fijarEstado(Estado::kClosing);
  reloj.avanzar(5ms);
  porCierre.esperarBloqueando();
  EXPECT_EQ(enviados(), 1u);

  falso->fijarEstado(Estado::kOpen);
  auto cancelada = enviar();
  reloj.asentar();
  EXPECT_EQ(enviados(), 1u);
  cancelada.cancelar();  // no time passes: the sleep ends on cancellation
  cancelada.esperarBloqueando();
  EXPECT_EQ(enviados(), 2u);
  // The wait ends in a send either way. The closing channel refuses the first message, the open
  // one takes the second despite its full buffer.
  EXPECT_EQ(resultados, (std::vector{zv::ResultadoDeEnvio::noAceptado, zv::ResultadoDeEnvio::enviado}));
}

}  // namespace
