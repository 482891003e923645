// The session's screens on the simulated Mac and the virtual clock, without
// a viewer: capture requests and their retries, the virtual display of the
// main screen with the monitors, extra screens, the active screen, the
// desktop scale, the pause, and closes that race all of them. The viewer's
// side is a data channel that keeps what the session sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Plataforma/Captura/FlujoDeCaptura.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Pantallas/ConfiguracionDePantallas.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "comun/CanalFalso.h"
#include "comun/MaquinaDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using Sim = pl::SimulacionDePantallas;
using SimCaptura = pl::SimulacionDeCaptura;
using Modo = PedidoDePantalla::Modo;

// Counts what the video source hands on.
class Cuenta : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame&) override { ++n; }
  std::atomic<int> n{0};
};

class PantallasDeLaSesionPrueba : public pruebas::PruebaDeMaquina {
 protected:
  PantallasDeLaSesionPrueba() {
    pl::PreferenciasDelUsuario::estandar().quitar(MonitoresFisicos::claveDelModo);
    canal->fijarEstado(webrtc::DataChannelInterface::kOpen);
    sesion->control = std::make_shared<CanalDeControl>(canal);
    std::lock_guard bloqueo(sesion->candado);
    sesion->terminar = [this](const std::string& motivo) {
      std::lock_guard b(candadoDeFinales);
      finales.push_back(motivo);
    };
  }
  ~PantallasDeLaSesionPrueba() override {
    if (contando) sesion->pista->RemoveSink(&cuenta);
    sesion->cerrar();
    reloj.avanzar(3s);
    reloj.asentar();
    PantallaVirtual::libres().clear();
    pl::PreferenciasDelUsuario::estandar().quitar(MonitoresFisicos::claveDelModo);
    for (const char* clave : {MonitoresFisicos::claveDeApagados, MonitoresFisicos::claveDeDescripciones,
                              MonitoresFisicos::claveDeEspejos})
      pl::PreferenciasDelUsuario::estandar().quitar(clave);
  }

  // From now on, the frames the main screen's source hands on.
  void contar() {
    sesion->pista->AddOrUpdateSink(&cuenta, rtc::VideoSinkWants());
    contando = true;
  }
  void pedirCaptura() {
    std::lock_guard bloqueo(sesion->candado);
    sesion->pedirCaptura();
  }
  // What the session sent the viewer, decoded, from `desde` on.
  std::vector<Mensaje> enviados(std::size_t desde = 0) const {
    std::vector<Mensaje> v;
    const auto todos = canal->enviados();
    for (std::size_t i = desde; i < todos.size(); ++i)
      if (auto m = Mensaje::decodificando(todos[i])) v.push_back(*m);
    return v;
  }
  template <class Caso>
  std::vector<Caso> enviadosDe(std::size_t desde = 0) const {
    std::vector<Caso> v;
    for (const auto& m : enviados(desde))
      if (auto c = m.como<Caso>()) v.push_back(*c);
    return v;
  }
  std::size_t marca() const { return canal->enviados().size(); }
  std::size_t lineas(const std::string& prefijo) const {
    return std::ranges::count_if(registro.textos(), [&](const std::string& l) { return l.starts_with(prefijo); });
  }
  std::vector<std::string> terminadas() {
    std::lock_guard b(candadoDeFinales);
    return finales;
  }
  std::shared_ptr<CapturaDePantalla> captura() const {
    std::lock_guard bloqueo(sesion->candado);
    return sesion->captura;
  }
  std::int64_t peticiones() const {
    std::lock_guard bloqueo(sesion->candado);
    return sesion->peticiones;
  }
  std::shared_ptr<PantallaVirtual> virtualDeLaSesion() {
    return pl::ejecutarYEsperar(
        [s = sesion] { return pl::enPrincipal([s] { return s->pantallaVirtual; }); });
  }
  std::shared_ptr<pl::FlujoDeCaptura> flujoActual() const {
    auto f = SimCaptura::flujos();
    return f.empty() ? nullptr : f.back();
  }
  std::optional<pl::Rectangulo> marcoDelInyector() const {
    std::lock_guard bloqueo(sesion->candado);
    if (!sesion->inyector) return std::nullopt;
    return sesion->inyector->marco();
  }
  std::uint8_t activa() const {
    std::lock_guard bloqueo(sesion->candado);
    return sesion->activa;
  }
  void pedidoPrincipal(PedidoDePantalla p) {
    p.indice = 0;
    sesion->recibirPedidoDePantalla(p);
  }

  pl::SumideroDeRegistro registro;
  rtc::scoped_refptr<pruebas::CanalFalso> canal = pruebas::CanalFalso::crear();
  std::shared_ptr<SesionDelAnfitrion> sesion = SesionDelAnfitrion::crear("visor de prueba");
  Cuenta cuenta;
  bool contando = false;
  std::mutex candadoDeFinales;
  std::vector<std::string> finales;
};

const PedidoDePantalla de1280x800{0, 1280, 800, 1, 30, Modo::pantalla, 0, 0};

// --- Requests and retries ----------------------------------------------------------

TEST_F(PantallasDeLaSesionPrueba, UnaRafagaDeTamanosSeAplicaUnaVezYSoloUnFormatoNuevoSeAvisa) {
  sesion->recibirTamanoDelVisor(800, 600);
  reloj.avanzar(50ms);
  sesion->recibirTamanoDelVisor(1024, 768);
  reloj.avanzar(30ms);
  sesion->recibirTamanoDelVisor(1200, 800);
  reloj.avanzar(1s);
  EXPECT_EQ(lineas("Fuente de video: "), 1u);
  ASSERT_TRUE(captura());
  EXPECT_EQ(SimCaptura::flujosVivos(), 1);
  // The first capture always tells the viewer its size.
  EXPECT_EQ(enviadosDe<Mensaje::Pantalla>(), (std::vector{Mensaje::Pantalla{1200, 778}}));

  // The same size again asks for nothing; another one re-aims the running
  // capture in place and is told only because the format changed.
  const auto n = peticiones();
  const auto flujo = flujoActual();
  sesion->recibirTamanoDelVisor(1200, 800);
  EXPECT_EQ(peticiones(), n);
  const auto m = marca();
  sesion->recibirTamanoDelVisor(600, 400);
  reloj.avanzar(1s);
  EXPECT_EQ(flujoActual(), flujo);
  EXPECT_EQ(enviadosDe<Mensaje::Pantalla>(m), (std::vector{Mensaje::Pantalla{600, 390}}));
  // A new box with the same format changes nothing the viewer sees.
  const auto m2 = marca();
  sesion->recibirTamanoDelVisor(601, 400);
  reloj.avanzar(1s);
  EXPECT_TRUE(enviadosDe<Mensaje::Pantalla>(m2).empty());
}

// A resize sends a size every few milliseconds. The requests a newer one
// replaced do not wait their turn: the last is applied soon after it came.
TEST_F(PantallasDeLaSesionPrueba, UnPedidoReemplazadoNoEsperaSuTurno) {
  for (int i = 0; i < 200; ++i) {
    sesion->recibirTamanoDelVisor(600 + 2 * i, 4000);
    reloj.avanzar(10ms);
  }
  reloj.avanzar(490ms);  // half a second after the last
  ASSERT_TRUE(captura());
  EXPECT_EQ(captura()->formatoActual().ancho, 998);
  EXPECT_LE(lineas("Fuente de video: "), 2u);
}

// However many requests are pending, the close ends them all at once, and
// none is applied afterwards.
TEST_F(PantallasDeLaSesionPrueba, ElCierreTerminaTodosLosPedidosPendientes) {
  pedirCaptura();
  reloj.avanzar(500ms);
  ASSERT_TRUE(captura());
  for (std::uint32_t i = 0; i < 1000; ++i) {
    sesion->recibirTamanoDelVisor(600 + 2 * (i % 200), 4000 + i);
    sesion->atenderPedidoDePantalla({1, 640 + 2 * (i % 100), 488, 1, 30, Modo::pantalla, 0, 0});
  }
  const auto aplicados = lineas("Fuente de video: ");
  sesion->cerrar();
  reloj.asentar();
  {
    std::lock_guard bloqueo(sesion->candado);
    EXPECT_TRUE(sesion->recaptura.terminada());
  }
  for (const auto& x : sesion->extras) {
    std::lock_guard bloqueo(x->candado);
    EXPECT_TRUE(!x->cambio.valida() || x->cambio.terminada());
  }
  reloj.avanzar(5s);
  EXPECT_EQ(lineas("Fuente de video: "), aplicados);
  EXPECT_EQ(lineas("Pantalla extra 1: "), 0u);
}

TEST_F(PantallasDeLaSesionPrueba, UnaCapturaQueNoSeLograTerminaLaSesionAlTercerIntento) {
  SimCaptura::fallar(pl::PasoDeCaptura::iniciar, 3);
  pedirCaptura();
  reloj.avanzar(3s);
  EXPECT_TRUE(terminadas().empty());
  reloj.avanzar(200ms);
  EXPECT_EQ(terminadas(), std::vector<std::string>{"no se pudo volver a capturar la pantalla"});
  for (int intento : {1, 2, 3})
    EXPECT_EQ(lineas("No se pudo volver a capturar (intento " + std::to_string(intento) + "): "), 1u);
  EXPECT_EQ(SimCaptura::flujosVivos(), 0);
}

TEST_F(PantallasDeLaSesionPrueba, TrasUnReenfoqueFallidoElSiguienteIntentoCreaUnaCapturaQueCorre) {
  sesion->recibirTamanoDelVisor(800, 600);
  reloj.avanzar(1s);
  ASSERT_EQ(SimCaptura::flujosVivos(), 1);
  // The re-aim throws and the replacement does not start: the session's
  // own stopped capture must not pass for a running one afterwards.
  SimCaptura::fallar(pl::PasoDeCaptura::actualizarConfiguracion, 1);
  SimCaptura::fallar(pl::PasoDeCaptura::iniciar, 1);
  sesion->recibirTamanoDelVisor(600, 400);
  reloj.avanzar(3s);
  EXPECT_EQ(lineas("No se pudo ajustar la captura; se crea otra: "), 1u);
  EXPECT_EQ(lineas("No se pudo volver a capturar (intento 1): "), 1u);
  EXPECT_EQ(lineas("No se pudo volver a capturar (intento 2): "), 0u);
  EXPECT_TRUE(terminadas().empty());
  ASSERT_TRUE(captura());
  EXPECT_EQ(SimCaptura::flujosVivos(), 1);
  EXPECT_FALSE(captura()->detenidaPorMacOS());

  contar();
  pl::ContenidoDePantallas::pintar(Sim::integrada, {0, 0, 64, 64}, 0xFF0000FF);
  reloj.avanzar(200ms);
  EXPECT_GT(cuenta.n, 0);
}

TEST_F(PantallasDeLaSesionPrueba, LaCuartaDetencionEnUnMinutoTerminaLaSesion) {
  pedirCaptura();
  reloj.avanzar(500ms);
  const auto inicio = pl::Reloj::ahora();
  // Stops at 0, 20, 40 and 61 s: the first is a minute old by the fourth.
  for (auto t : {0s, 20s, 40s, 61s}) {
    reloj.avanzar(inicio + t - pl::Reloj::ahora());
    auto flujo = flujoActual();
    ASSERT_TRUE(flujo);
    flujo->detenerPorElSistema(pl::ErrorDeScreenCaptureKit(-3821, "se desconectó la pantalla"));
    reloj.avanzar(1s);
    EXPECT_NE(flujoActual(), flujo);
    flujo.reset();
    EXPECT_EQ(SimCaptura::flujosVivos(), 1);
  }
  EXPECT_EQ(lineas("La captura se detuvo: se desconectó la pantalla"), 4u);
  EXPECT_TRUE(terminadas().empty());
  // 70 s: 20, 40, 61 and 70 are within the minute.
  reloj.avanzar(inicio + 70s - pl::Reloj::ahora());
  flujoActual()->detenerPorElSistema(pl::ErrorDeScreenCaptureKit(-3821, "se desconectó la pantalla"));
  reloj.avanzar(1s);
  EXPECT_EQ(terminadas(),
            std::vector<std::string>{"la captura se detuvo 4 veces en un minuto: se desconectó la pantalla"});
}

TEST_F(PantallasDeLaSesionPrueba, UnPedidoDeCeroCuadrosCapturaAUno) {
  {
    std::lock_guard bloqueo(sesion->candado);
    sesion->preferencias.pantallaVirtual = false;
  }
  pedidoPrincipal({0, 1200, 800, 1, 0, Modo::pantalla, 0, 0});
  reloj.avanzar(1s);
  ASSERT_TRUE(captura());
  EXPECT_EQ(captura()->ajustes.cuadrosPorSegundo, 1);
  EXPECT_EQ(lineas("Fuente de video: 1200×778 a 1 cps, escala 2.0, marco (0.0, 0.0, 1512.0, 982.0)"), 1u);
}

TEST_F(PantallasDeLaSesionPrueba, ElVisorQueDecodificaDiezBitsSoloRecapturaAlCambiar) {
  const auto n = peticiones();
  for (std::uint8_t bits : {1, 1, 0}) sesion->anotarDiezBits(bits);
  EXPECT_EQ(lineas("El visor sí decodifica 10 bits"), 2u);
  EXPECT_EQ(lineas("El visor no decodifica 10 bits"), 1u);
  EXPECT_EQ(peticiones(), n + 2);
}

TEST_F(PantallasDeLaSesionPrueba, EnPausaNingunCuadroLlegaALaFuente) {
  pedirCaptura();
  reloj.avanzar(500ms);
  contar();
  sesion->recibirPausa(true);
  const int antes = cuenta.n;
  for (int i = 0; i < 5; ++i) {
    pl::ContenidoDePantallas::pintar(Sim::integrada, {double(10 * i), 0, 8, 8}, 0xFF00FF00);
    reloj.avanzar(100ms);
  }
  reloj.avanzar(1s);  // the still screen's repeats too
  EXPECT_EQ(cuenta.n, antes);
  sesion->recibirPausa(false);
  pl::ContenidoDePantallas::pintar(Sim::integrada, {100, 100, 8, 8}, 0xFFFF0000);
  reloj.avanzar(100ms);
  EXPECT_GT(cuenta.n, antes);
}

// --- The main screen on a virtual display -----------------------------------------------

TEST_F(PantallasDeLaSesionPrueba, UnPedidoHaceUnaPantallaVirtualYApagaLosMonitores) {
  pedidoPrincipal(de1280x800);
  reloj.avanzar(2s);
  auto v = virtualDeLaSesion();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pixeles(), (pl::Tamano{1280, 800}));
  ASSERT_TRUE(captura());
  EXPECT_EQ(captura()->ajustes.pantallaID, v->id());
  EXPECT_EQ(captura()->ajustes.cuadrosPorSegundo, 30);
  EXPECT_FALSE(Sim::habilitada(Sim::integrada));
  // The size follows the pair: it is told once the configuration is over.
  EXPECT_EQ(enviados(), (std::vector<Mensaje>{Mensaje::Reacomodando{0, true}, Mensaje::Reacomodando{0, false},
                                              Mensaje::Pantalla{1280, 800}}));
  EXPECT_EQ(lineas("El visor pide una pantalla de 1280×800, escala 1, 30 cps, resolución pantalla"), 1u);

  // The same request again: nothing at all.
  auto m = marca();
  const auto n = peticiones();
  pedidoPrincipal(de1280x800);
  EXPECT_EQ(peticiones(), n);
  // Only the desktop scale: the same display, rescaled, told as a pair.
  sesion->aplicarAjustesDePantalla(150, 0);
  reloj.avanzar(2s);
  EXPECT_EQ(virtualDeLaSesion(), v);
  EXPECT_EQ(v->escalaDelEscritorio(), 150);
  EXPECT_EQ(enviadosDe<Mensaje::Reacomodando>(m),
            (std::vector{Mensaje::Reacomodando{0, true}, Mensaje::Reacomodando{0, false}}));
  // A new view size alone: the same display, no notice.
  m = marca();
  sesion->recibirTamanoDelVisor(1000, 700);
  reloj.avanzar(1s);
  EXPECT_TRUE(enviadosDe<Mensaje::Reacomodando>(m).empty());

  // Virtual off: monitors back at once, the main display captured, and the
  // display let go only after the capture left it (no stop counted).
  {
    std::lock_guard bloqueo(sesion->candado);
    sesion->preferencias.pantallaVirtual = false;
    sesion->pedirCaptura();
  }
  reloj.avanzar(2s);
  EXPECT_TRUE(Sim::habilitada(Sim::integrada));
  EXPECT_FALSE(virtualDeLaSesion());
  ASSERT_TRUE(captura());
  EXPECT_FALSE(captura()->ajustes.pantallaID);
  EXPECT_EQ(lineas("La captura se detuvo: "), 0u);
  v.reset();
  reloj.asentar();
  EXPECT_EQ(Sim::virtualesVivas(), 0);
}

TEST_F(PantallasDeLaSesionPrueba, EnEspejoLosMonitoresMuestranLaPantallaVirtual) {
  pl::PreferenciasDelUsuario::estandar().fijar(MonitoresFisicos::claveDelModo, std::string("espejo"));
  pedidoPrincipal(de1280x800);
  reloj.avanzar(2s);
  auto v = virtualDeLaSesion();
  ASSERT_TRUE(v);
  EXPECT_TRUE(Sim::habilitada(Sim::integrada));
  EXPECT_EQ(pl::Pantallas::espejoDe(Sim::integrada), v->id());
}

TEST_F(PantallasDeLaSesionPrueba, LaPantallaDeLaMacSeCopiaYUnaGuardadaQueNoSirveSeDescarta) {
  // Two kept displays large enough; the first refuses the new mode.
  auto guardadas = pl::ejecutarYEsperar([] {
    return pl::enPrincipal([] {
      std::vector<std::shared_ptr<PantallaVirtual>> v{PantallaVirtual::crear(1, 60, 100, {1280, 800}),
                                                      PantallaVirtual::crear(1, 60, 100, {1280, 800})};
      PantallaVirtual::libres() = v;
      return v;
    });
  });
  reloj.avanzar(1s);
  std::weak_ptr<PantallaVirtual> primera = guardadas[0];
  guardadas.clear();
  Sim::fallar(pl::PasoDePantallas::aplicarAjustes, 1);
  pedidoPrincipal({0, 0, 0, 2, 60, Modo::laDelAnfitrion, 0, 0});
  reloj.avanzar(3s);
  EXPECT_EQ(lineas("Igual a la Mac: 3024×1964, escala 2"), 1u);
  auto v = virtualDeLaSesion();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pixeles(), (pl::Tamano{3024, 1964}));
  EXPECT_TRUE(v->retina());
  EXPECT_TRUE(primera.expired());
  EXPECT_EQ(pl::ejecutarYEsperar([] { return pl::enPrincipal([] { return PantallaVirtual::libres().size(); }); }),
            1u);
}

TEST_F(PantallasDeLaSesionPrueba, UnaPantallaQueSeVaDuranteLaSesionEsUnErrorQuePideOtraCaptura) {
  pedidoPrincipal(de1280x800);
  reloj.avanzar(2s);
  auto v = virtualDeLaSesion();
  ASSERT_TRUE(v);
  const auto flujo = flujoActual();
  ASSERT_TRUE(flujo && flujo->corriendo());
  const auto n = peticiones();
  // The system takes the display away under the running capture.
  Sim::quitar(v->id());
  reloj.avanzar(1s);
  EXPECT_FALSE(flujo->corriendo());
  EXPECT_EQ(lineas("La captura se detuvo: La pantalla que se captura ya no está."), 1u);
  EXPECT_EQ(peticiones(), n + 1);
}

TEST_F(PantallasDeLaSesionPrueba, ElCierreQuitaLaPantallaVirtualSinQueSuCapturaCuenteComoDetenida) {
  pedidoPrincipal(de1280x800);
  reloj.avanzar(2s);
  ASSERT_TRUE(virtualDeLaSesion());
  const auto flujo = flujoActual();
  ASSERT_TRUE(flujo && flujo->corriendo());
  // The system is still stopping the capture when the teardown lets the
  // display go, which stops the stream first.
  SimCaptura::fijarRetardoDeDetencion(1s);
  const auto n = peticiones();
  sesion->cerrar();
  reloj.asentar();
  EXPECT_FALSE(flujo->corriendo());
  EXPECT_EQ(Sim::virtualesVivas(), 0);
  reloj.avanzar(2s);
  EXPECT_EQ(lineas("La captura se detuvo"), 0u);
  EXPECT_EQ(peticiones(), n);
  SimCaptura::fijarRetardoDeDetencion(0ms);
}

// Closes that race a screen's preparation, on a session of their own: the
// fixture's closes at the end.
struct CierreAMitad {
  const char* nombre;
  std::chrono::milliseconds enLinea;  // how long a new display takes
  std::chrono::milliseconds inicio;   // how long a stream takes to start
  std::chrono::milliseconds cierre;   // when the session closes
};

// A new session, on a machine as slow as the case says, after `pedir`; the
// session is closed `caso.cierre` later and the machine given time to
// settle, then the delays are back to normal.
template <class F>
std::shared_ptr<SesionDelAnfitrion> cerrarAMitad(pl::RelojVirtual& reloj, const CierreAMitad& caso, F pedir) {
  auto s = SesionDelAnfitrion::crear("otro visor");
  auto r = Sim::retardos();
  r.virtualEnLinea = caso.enLinea;
  Sim::fijarRetardos(r);
  SimCaptura::fijarRetardoDeInicio(caso.inicio);
  pedir(*s);
  reloj.avanzar(caso.cierre);
  s->cerrar();
  reloj.avanzar(5s);
  reloj.asentar();
  Sim::fijarRetardos({});
  SimCaptura::fijarRetardoDeInicio(0ms);
  return s;
}

TEST_F(PantallasDeLaSesionPrueba, UnCierreDuranteLaPreparacionNoDejaNadaEnMarcha) {
  for (const auto& caso : {CierreAMitad{"mientras llega la pantalla", 2000ms, 0ms, 800ms},
                           CierreAMitad{"mientras arranca la captura", 200ms, 1000ms, 900ms}}) {
    SCOPED_TRACE(caso.nombre);
    registro.vaciar();
    cerrarAMitad(reloj, caso, [](SesionDelAnfitrion& s) {
      std::lock_guard bloqueo(s.candado);
      s.pedidoPrincipal = de1280x800;
      s.pedirCaptura();
    });
    // The second case got as far as the capture of the virtual display.
    EXPECT_EQ(lineas("Fuente de video: 1280×800"), caso.inicio > 0ms ? 1u : 0u);
    EXPECT_EQ(SimCaptura::flujosVivos(), 0);
    EXPECT_TRUE(Sim::habilitada(Sim::integrada));
    EXPECT_TRUE(MonitoresFisicos::apagadosAnotados().empty());
    EXPECT_EQ(Sim::virtualesVivas(), 0);
  }
}

// --- Extra screens and the active screen ---------------------------------------------------

TEST_F(PantallasDeLaSesionPrueba, UnaPantallaExtraSeArmaSigueALaEntradaYSeApaga) {
  pedirCaptura();
  reloj.avanzar(500ms);
  const auto principal = marcoDelInyector();
  ASSERT_TRUE(principal);
  const auto m = marca();
  // As a request message: the viewer hears when its window is rearranged.
  sesion->recibirPedidoDePantalla({1, 1280, 720, 1, 30, Modo::pantalla, 0, 0});
  reloj.avanzar(250ms);
  EXPECT_TRUE(enviados(m).empty());  // still in its pause
  reloj.avanzar(2s);
  const auto& x = sesion->extras[0];
  std::shared_ptr<CapturaDePantalla> deLaExtra;
  {
    std::lock_guard bloqueo(x->candado);
    deLaExtra = x->captura;
  }
  ASSERT_TRUE(deLaExtra);
  EXPECT_EQ(deLaExtra->ajustes.cuadrosPorSegundo, 30);
  EXPECT_FALSE(deLaExtra->ajustes.conSonido);
  EXPECT_EQ(enviados(m), (std::vector<Mensaje>{Mensaje::Reacomodando{1, true}, Mensaje::PantallaExtra{1, 1280, 720},
                                               Mensaje::Reacomodando{1, false}}));
  EXPECT_EQ(lineas("Ventana 1 del visor: 1280×720"), 1u);
  EXPECT_EQ(lineas("Pantalla extra 1: 1280×720 a 30 cps, marco "), 1u);
  EXPECT_EQ(SimCaptura::flujosVivos(), 2);

  // Input moves to it; the same index again keeps the injector.
  sesion->cambiarPantallaActiva(1, false);
  const auto marcoDeLaExtra = deLaExtra->formatoActual().marco;
  EXPECT_EQ(marcoDelInyector(), marcoDeLaExtra);
  std::shared_ptr<InyectorDeEntrada> inyector;
  {
    std::lock_guard bloqueo(sesion->candado);
    inyector = sesion->inyector;
  }
  sesion->cambiarPantallaActiva(1, false);
  {
    std::lock_guard bloqueo(sesion->candado);
    EXPECT_EQ(sesion->inyector, inyector);
  }
  // A screen without capture changes nothing.
  sesion->cambiarPantallaActiva(2, false);
  EXPECT_EQ(activa(), 1);

  // Asked for no size: switched off, and input goes back to the main screen.
  deLaExtra.reset();
  sesion->atenderPedidoDePantalla({1, 0, 0, 1, 30, Modo::pantalla, 0, 0});
  reloj.avanzar(2s);
  {
    std::lock_guard bloqueo(x->candado);
    EXPECT_FALSE(x->captura);
  }
  EXPECT_EQ(SimCaptura::flujosVivos(), 1);
  EXPECT_FALSE(pl::ejecutarYEsperar([x] { return pl::enPrincipal([x] { return x->pantallaVirtual; }); }));
  EXPECT_EQ(activa(), 0);
  EXPECT_EQ(marcoDelInyector(), principal);
  reloj.asentar();
  EXPECT_EQ(Sim::virtualesVivas(), 0);
}

TEST_F(PantallasDeLaSesionPrueba, UnIndiceSinPantallaDejaLaEntradaEnLaPrincipalYSigueSusCambios) {
  // A main display with two sizes in points.
  pl::DescripcionDePantalla d;
  d.modo = {1280, 800, 1280, 800, 60};
  d.modos = {d.modo, {1440, 900, 1440, 900, 60}};
  d.integrada = true;
  const auto id = Sim::agregar(d);
  Sim::quitar(Sim::integrada);
  pedirCaptura();
  reloj.avanzar(1s);
  EXPECT_EQ(marcoDelInyector(), (pl::Rectangulo{0, 0, 1280, 800}));
  sesion->cambiarPantallaActiva(7, false);
  EXPECT_EQ(activa(), 0);

  // The Mac changes its size: the capture follows, and the injector with it.
  std::shared_ptr<pl::ConfiguracionDePantallas> c;
  ASSERT_EQ(pl::ConfiguracionesDePantallas::comenzar(c), 0);
  pl::ConfiguracionesDePantallas::configurarModo(c.get(), id, {1440, 900, 1440, 900, 60});
  ASSERT_EQ(pl::ConfiguracionesDePantallas::completar(c.get(), pl::AlcanceDeConfiguracion{}), 0);
  reloj.avanzar(500ms);
  pedirCaptura();
  reloj.avanzar(1s);
  EXPECT_EQ(marcoDelInyector(), (pl::Rectangulo{0, 0, 1440, 900}));
}

TEST_F(PantallasDeLaSesionPrueba, UnCierreQueCruzaUnaPantallaExtraNoDejaNada) {
  for (const auto& caso : {CierreAMitad{"en la pausa del pedido", 200ms, 0ms, 200ms},
                           CierreAMitad{"mientras llega su pantalla", 2000ms, 0ms, 800ms},
                           CierreAMitad{"mientras arranca su captura", 200ms, 1000ms, 1000ms}}) {
    SCOPED_TRACE(caso.nombre);
    auto s = cerrarAMitad(reloj, caso, [](SesionDelAnfitrion& s) {
      s.atenderPedidoDePantalla({2, 1280, 720, 1, 30, Modo::pantalla, 0, 0});
    });
    EXPECT_EQ(SimCaptura::flujosVivos(), 0);
    EXPECT_EQ(Sim::virtualesVivas(), 0);
    EXPECT_FALSE(pl::ejecutarYEsperar(
        [x = s->extras[1]] { return pl::enPrincipal([x] { return x->pantallaVirtual; }); }));
  }
}

TEST_F(PantallasDeLaSesionPrueba, LaEscalaDelEscritorioSeLimitaYSoloUnaNuevaRehaceLasPantallas) {
  sesion->atenderPedidoDePantalla({3, 1280, 720, 1, 30, Modo::pantalla, 0, 0});
  reloj.avanzar(2s);
  struct Caso {
    std::uint16_t escala;
    std::uint8_t bits;
    const char* linea;
    bool rehace;
  };
  for (const auto& c : {Caso{90, 0, "Ajustes de pantalla del visor: escala 100 %, bits 0", false},
                        Caso{500, 1, "Ajustes de pantalla del visor: escala 400 %, bits 1", true},
                        Caso{400, 2, "Ajustes de pantalla del visor: escala 400 %, bits 2", false},
                        Caso{125, 2, "Ajustes de pantalla del visor: escala 125 %, bits 2", true}}) {
    SCOPED_TRACE(c.linea);
    const auto n = peticiones();
    std::int64_t extra;
    {
      std::lock_guard bloqueo(sesion->extras[2]->candado);
      extra = sesion->extras[2]->peticiones;
    }
    sesion->aplicarAjustesDePantalla(c.escala, c.bits);
    EXPECT_EQ(lineas(c.linea), 1u);
    EXPECT_EQ(peticiones(), n + (c.rehace ? 1 : 0));
    std::lock_guard bloqueo(sesion->extras[2]->candado);
    EXPECT_EQ(sesion->extras[2]->peticiones, extra + (c.rehace ? 1 : 0));
  }
}

TEST_F(PantallasDeLaSesionPrueba, LosPedidosSeRegistranUnaVezYLaResolucionNativaDiceLoQueSeArma) {
  const PedidoDePantalla nativa{0, 0, 0, 2, 60, Modo::nativa, 300, 200};
  sesion->atenderPedidoDePantalla(nativa);
  sesion->atenderPedidoDePantalla(nativa);
  EXPECT_EQ(lineas("El visor pide una pantalla de 0×0, escala 2, 60 cps, resolución nativa"), 1u);
  EXPECT_EQ(lineas("Resolución nativa: el área del visor, 300×200 puntos, no la acepta macOS; se arma de 810×540, "
                   "la misma forma y lo mínimo"),
            1u);
  sesion->atenderPedidoDePantalla({0, 0, 0, 2, 60, Modo::nativa, 1200, 800});
  EXPECT_EQ(lineas("Resolución nativa: el área del visor, 1200×800 puntos"), 1u);
  // Indices past the extra screens are ignored.
  sesion->atenderPedidoDePantalla({4, 800, 600, 1, 30, Modo::pantalla, 0, 0});
  EXPECT_EQ(lineas("Ventana "), 0u);
}

TEST(TasaDeBitsPrueba, ElMaximoDelVisorSeCuentaEn64Bits) {
  struct Caso {
    std::uint32_t kbps;
    int bits;
  };
  for (const auto& c : {Caso{0, 100'000'000}, Caso{8'000, 8'000'000}, Caso{99'999, 99'999'000},
                        Caso{100'000, 100'000'000}, Caso{4'294'968, 100'000'000}, Caso{4'294'967'295u, 100'000'000}})
    EXPECT_EQ(SesionDelAnfitrion::tasaEnBits(c.kbps), c.bits) << c.kbps;
}

}  // namespace
}  // namespace zv
