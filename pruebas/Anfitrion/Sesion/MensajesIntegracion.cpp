// What the session does with each message a viewer sends, end to end over
// loopback: the watchers a viewer's capabilities start, its preferences with
// privacy mode, apps and dictation, and the messages a viewer has no
// business sending.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <fstream>
#include <future>

#include <asio/post.hpp>

#include "Anfitrion/Sesion/BloqueoLocal.h"
#include "Anfitrion/Sesion/CortinaDePrivacidad.h"
#include "Anfitrion/Vigias/VigiaDeApps.h"
#include "Anfitrion/Vigias/VigiaDelTeclado.h"
#include "Anfitrion/Vigias/Vigias.h"
#include "Plataforma/AppKit/EspacioDeTrabajo.h"
#include "Plataforma/AppKit/PantallasDeAppKit.h"
#include "Plataforma/AppKit/ParametrosDePantalla.h"
#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/AppKit/Ventana.h"
#include "Plataforma/Eventos/EventosLocales.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Eventos/TapDeEventos.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Teclado/FuentesDeEntrada.h"
#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Nucleo/Red/Transferencias.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Eventos/TextoDeLaAppAlFrente.h"
#include "Plataforma/IOKit/AsercionesDeEnergia.h"
#include "Plataforma/IOKit/SistemaHID.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "comun/AnfitrionDePrueba.h"
#include "comun/CarpetaTemporal.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pruebas::AnfitrionDePrueba;
using pruebas::VisorDePrueba;
using Aviso = Servidor::Aviso;
using namespace std::chrono_literals;

using pruebas::esperarHasta;

// A viewer connected to a host whose session has captured once.
struct Conectados {
  // Declaration order matters here: the viewer's initializer asks the host for its port, so the
  // host has to be built first. Destruction runs the other way: the session reference is dropped,
  // then the viewer, then the host.
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor{anfitrion.puerto()};
  std::shared_ptr<SesionDelAnfitrion> sesion;

  // A constructor can't use the fatal ASSERT macros, which return from the function, so a failed
  // connection or a timeout just leaves the object half filled. That is why the tests check
  // listos() before they touch sesion.
  Conectados() {
    if (!visor.conectar()) return;
    // The session is fetched again on each try, since the host may not have one yet when the
    // viewer has just connected. The injector serves as the sign that the first capture has gone
    // through.
    esperarHasta([&] {
      sesion = anfitrion.sesion();
      if (!sesion) return false;
      std::lock_guard bloqueo(sesion->candado);
      return sesion->inyector != nullptr;
    });
  }
  // Both halves count: sesion stays null when the connection failed, and it can be set with no
  // injector when the wait ran out. The first test also keeps the second from following a null
  // pointer.
  bool listos() const { return sesion && sesion->inyector; }

  // Number of captures the session has asked for. It grows over a test, so the tests take it
  // before and after a step and compare the two instead of expecting a fixed value.
  std::int64_t peticiones() const {
    std::lock_guard bloqueo(sesion->candado);
    return sesion->peticiones;
  }
  // Returns a copy taken under the lock, so a test can compare the list at leisure while the
  // session goes on changing its own.
  std::vector<std::uint32_t> ventanasDeLaCortina() const {
    std::lock_guard bloqueo(sesion->candado);
    return sesion->ventanasDeLaCortina;
  }
  // The main thread has run what was posted to it so far.
  void asentarPrincipal() { pruebas::enHiloPrincipal([] {}); }
  // Everything sent on "control" so far was handled, its main-thread steps
  // included: dictation answers only after its own step, queued behind them.
  void sincronizar() {
    // Answers from earlier calls stay in the viewer's list, so the wait is for one more than there
    // were before sending. With two already received, it ends at the third. A failed ASSERT leaves
    // this helper, not the test that called it.
    const auto antes = cuantos<Mensaje::ResultadoDelDictado>();
    visor.enviarMensaje(Mensaje::IniciarDictado{});
    ASSERT_TRUE(esperarHasta([&] { return cuantos<Mensaje::ResultadoDelDictado>() > antes; }));
    // The answer can reach the viewer while the main thread still has queued work; one more round
    // trip runs what was posted up to now.
    asentarPrincipal();
  }
  // The message carries the whole set of preferences, not a change. A field the caller leaves
  // alone goes out with its default value and so undoes what an earlier call had set.
  void preferencias(const Preferencias& p) { visor.enviarMensaje(Mensaje::Preferencias{p}); }
  // Messages of one case the viewer has received so far.
  template <class Caso>
  std::size_t cuantos() const {
    // Works on the list as it was at the time of the call; como gives null for a message of
    // another case, so counting the non-null results counts the matches.
    const auto v = visor.recibidos();
    return std::ranges::count_if(v, [](const Mensaje& m) { return m.como<Caso>() != nullptr; });
  }
};

// The shielding windows on screen, front to back.
std::vector<pl::VentanaEnPantalla> cortinasEnPantalla() {
  // The registry also holds windows that are hidden or at other levels, so both conditions are
  // needed. The registry's order is kept.
  std::vector<pl::VentanaEnPantalla> v;
  for (const auto& w : pl::RegistroDeVentanas::ventanas())
    if (w.enPantalla && w.nivel == pl::nivelDeBlindaje()) v.push_back(w);
  return v;
}

// One curtain window on the frame of each screen, and no other.
bool cadaPantallaTapada() {
  // Compares the two lists of frames as sorted lists, so repeats count too: with two screens, two
  // curtains on the same one fail, and so does a third curtain. The order in which windows and
  // screens are listed does not matter. With no screen at all the answer is false, so an empty
  // desktop can't pass as covered.
  std::vector<pl::Rectangulo> pantallas, cortinas;
  for (const auto& p : pl::pantallasDeAppKit()) pantallas.push_back(p.marco);
  for (const auto& w : cortinasEnPantalla()) cortinas.push_back(w.marco);
  // All four fields take part, so frames that share a corner but differ in size still sort the
  // same way in both lists.
  auto orden = [](const pl::Rectangulo& a, const pl::Rectangulo& b) {
    return std::tie(a.x, a.y, a.ancho, a.alto) < std::tie(b.x, b.y, b.ancho, b.alto);
  };
  std::ranges::sort(pantallas, orden);
  std::ranges::sort(cortinas, orden);
  return !pantallas.empty() && pantallas == cortinas;
}

// The other fields keep their defaults, so going from true to false and back changes privacy
// alone, and the logged line can be foretold.
Preferencias conPrivacidad(bool privacidad) {
  Preferencias p;
  p.privacidad = privacidad;
  return p;
}

// --- Privacy -----------------------------------------------------------------------

TEST(MensajesIntegracion, LaPrivacidadTapaLaMacYElVisorLaSigueViendo) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  // A white desktop, so the viewer's picture tells it from the black curtain.
  pl::ContenidoDePantallas::pintar(c.anfitrion.pantalla, {0, 0, 640, 400}, 0xFFFFFFFFu);
  auto& cuadros = c.visor.cuadros[0].sumidero;
  // A first frame shows that the video already runs, so the later wait measures the effect of
  // privacy and not the start of the stream.
  ASSERT_TRUE(cuadros.esperar(1, 10s));

  // Sent twice on purpose: both messages are logged, but the second finds privacy already on. The
  // checks below expect two preference lines against a single window, a single tap and a single
  // line about the blocked keyboard.
  c.preferencias(conPrivacidad(true));
  c.preferencias(conPrivacidad(true));
  const std::string linea =
      "Preferencias del visor: color automatico, cuadros 0, 0 kbps, virtual true, observar false, privacidad true, "
      "portapapeles true";
  c.sincronizar();
  EXPECT_EQ(c.anfitrion.cuantas(linea), 2u);

  // One curtain: a window on the one screen, left out of the capture.
  const auto cortinas = cortinasEnPantalla();
  // Fatal, because the next lines index the first element.
  ASSERT_EQ(cortinas.size(), 1u);
  EXPECT_EQ(cortinas[0].marco, pl::pantallasDeAppKit().at(0).marco);
  EXPECT_EQ(cortinas[0].color, 0xFF000000u);
  // The session's own list is what the capture leaves out, so it must name the very window on
  // screen. A different id here would put the curtain into the viewer's picture.
  EXPECT_EQ(c.ventanasDeLaCortina(), std::vector<std::uint32_t>{cortinas[0].id});
  EXPECT_EQ(pl::TapDeEventos::vivos().size(), 1u);
  EXPECT_EQ(c.anfitrion.cuantas("Modo de privacidad: teclado y ratón de esta Mac bloqueados"), 1u);
  // The viewer's picture, once the recapture ran, is the desktop.
  const auto vistos = cuadros.cantidad();
  // Frames already on their way when privacy came on may predate the recapture, so the check looks
  // past three more of them.
  ASSERT_TRUE(cuadros.esperar(vistos + 3, 10s));
  ASSERT_TRUE(cuadros.llegadas().back().brilloCentral);
  // White is 255 and the curtain's black is 0; a limit of 200 tells them apart while leaving room
  // for small changes in brightness on the way through the video.
  EXPECT_GT(*cuadros.llegadas().back().brilloCentral, 200);

  // The Mac's own keyboard does nothing; the viewer's keys type.
  EXPECT_EQ(pl::EventosLocales::tecla(0, true), pl::DestinoDelEvento::tragado);
  // Press and release go out together, and the wait is for a delivered release. The local key
  // tried above was a press, and a swallowed one, so it can't satisfy this condition.
  c.visor.enviarPorEntrada(Mensaje::Tecla{EventoDeTecla{4, true, {}}});
  c.visor.enviarPorEntrada(Mensaje::Tecla{EventoDeTecla{4, false, {}}});
  ASSERT_TRUE(esperarHasta([] {
    for (const auto& e : pl::HistorialDeEventos::entradas())
      if (e.evento.tipo() == pl::TipoDeEvento::teclaArriba && e.destino == pl::DestinoDelEvento::entregado) return true;
    return false;
  }));

  // Off: the curtain and the input lock come down. The viewer chose to show
  // the screen, so the Mac is not locked behind a password.
  const auto antes = c.peticiones();
  // The request count was taken just before, and the check below expects it unchanged: taking the
  // curtain down needs no new capture.
  c.preferencias(conPrivacidad(false));
  ASSERT_TRUE(c.anfitrion.esperarLinea("Modo de privacidad: teclado y ratón de esta Mac libres"));
  // The log line may come before the last step on the main thread, so the windows, taps and ids
  // are looked at after one more round trip.
  c.asentarPrincipal();
  EXPECT_FALSE(pl::HistorialDeEventos::pantallaBloqueada());
  EXPECT_TRUE(cortinasEnPantalla().empty());
  EXPECT_TRUE(pl::TapDeEventos::vivos().empty());
  EXPECT_TRUE(c.ventanasDeLaCortina().empty());
  EXPECT_EQ(c.peticiones(), antes);
  // The same local key that was swallowed during privacy now gets through, here as its release.
  EXPECT_EQ(pl::EventosLocales::tecla(0, false), pl::DestinoDelEvento::entregado);
}

// Privacy asked for once the session is closed would block the Mac with no
// session to free it.
TEST(MensajesIntegracion, LaPrivacidadPedidaTrasElCierreNoBloqueaNada) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  // The close and its main-thread work are finished before privacy is asked for, so what follows
  // meets a session that is already closed, not one that is closing.
  c.sesion->cerrar();
  c.anfitrion.asentar();
  c.sesion->recibir(Mensaje::Preferencias{conPrivacidad(true)});
  // The second way in: it calls the privacy step itself on the main thread, without going through
  // recibir. A check made in recibir alone would not be enough to pass this part.
  pl::ejecutarYEsperar([s = c.sesion]() -> pl::Asincrono<void> {
    co_await pl::alPrincipal();
    co_await s->aplicarPrivacidad(true);
  });
  c.anfitrion.asentar();
  EXPECT_TRUE(pl::TapDeEventos::vivos().empty());
  EXPECT_TRUE(cortinasEnPantalla().empty());
  EXPECT_FALSE(c.sesion->bloqueoLocal);
  EXPECT_FALSE(c.sesion->cortina);
  EXPECT_EQ(pl::EventosLocales::tecla(0, true), pl::DestinoDelEvento::entregado);
  // The message is dropped before it is even logged. The expected line is built with the session's
  // own function, so it follows any change of wording.
  EXPECT_EQ(c.anfitrion.cuantas(SesionDelAnfitrion::textoDePreferencias(conPrivacidad(true))), 0u);
}

// A screen that comes during privacy is covered at once and left out of
// the capture too.
TEST(MensajesIntegracion, UnaPantallaQueLlegaDuranteLaPrivacidadQuedaTapada) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  c.preferencias(conPrivacidad(true));
  ASSERT_TRUE(esperarHasta([&] { return c.ventanasDeLaCortina().size() == 1; }));
  // Taken once the first curtain is up, so that the rise checked at the end belongs to the new
  // screen.
  const auto antes = c.peticiones();

  pl::DescripcionDePantalla d;
  d.modo = {800, 600, 800, 600, 60};
  d.serie = 77;
  pl::SimulacionDePantallas::agregar(d);
  ASSERT_TRUE(esperarHasta([&] { return c.ventanasDeLaCortina().size() == 2; }));
  c.asentarPrincipal();
  EXPECT_EQ(pl::pantallasDeAppKit().size(), 2u);
  EXPECT_TRUE(cadaPantallaTapada());
  // Asks for a rise, not for exactly one request, since the arrival of a screen may lead to more
  // than one.
  EXPECT_GT(c.peticiones(), antes);
}

// An extra screen asked for during privacy gets its curtain window, and the
// viewer's stream of it leaves the window out.
TEST(MensajesIntegracion, LasPantallasExtraTambienQuedanTapadasYElVisorLasVe) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  c.preferencias(conPrivacidad(true));
  c.sincronizar();
  ASSERT_EQ(c.ventanasDeLaCortina().size(), 1u);

  c.visor.enviarMensaje(Mensaje::PantallaExtraDelVisor{1, 640, 488, 1, 24});
  ASSERT_TRUE(c.visor.esperarMensaje<Mensaje::PantallaExtra>());
  // The extra screen's message and its curtain are separate events, so the message alone doesn't
  // prove that the window is up.
  ASSERT_TRUE(esperarHasta([&] { return c.ventanasDeLaCortina().size() == 2; }));
  c.asentarPrincipal();
  const auto pantallas = pl::pantallasDeAppKit();
  // Fatal, because the loop below uses the track number as an index into this list: track 0 is
  // checked against the first screen and track 1 against the second.
  ASSERT_EQ(pantallas.size(), 2u);
  EXPECT_TRUE(cadaPantallaTapada());

  // Both screens white: the viewer sees white on both tracks.
  for (const auto& p : pantallas) pl::ContenidoDePantallas::pintar(p.id, {0, 0, 4000, 4000}, 0xFFFFFFFFu);
  for (const int pista : {0, 1}) {
    SCOPED_TRACE(pista);
    auto& cuadros = c.visor.cuadros[pista].sumidero;
    // The condition paints on each try as well as looks, so frames keep coming while it waits. It
    // asks for the newest frame to be bright: a stream that included the curtain would stay dark
    // until the 15 seconds ran out.
    EXPECT_TRUE(esperarHasta(
        [&] {
          pl::ContenidoDePantallas::pintar(pantallas[pista].id, {0, 0, 8, 8}, 0xFFFFFFFFu);  // a change, a frame
          const auto l = cuadros.llegadas();
          return !l.empty() && l.back().brilloCentral && *l.back().brilloCentral > 200;
        },
        15s));
  }
}

// Back from a pause the user is declared active, so a display the system
// let sleep wakes.
TEST(MensajesIntegracion, AlReanudarElUsuarioVuelveAEstarActivo) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  // Gives the id of a live user-activity assertion, or nothing. The id, and not just a yes or no,
  // is needed because the test has to release that assertion itself.
  auto actividad = [] {
    std::optional<pl::IdDeAsercion> id;
    for (const auto& a : pl::AsercionesDeEnergia::vivas())
      if (a.tipo == pl::asercionDeUsuarioActivo) id = a.id;
    return id;
  };
  const auto primera = actividad();
  ASSERT_TRUE(primera);
  // The system let the declaration lapse.
  pl::AsercionesDeEnergia::liberar(*primera);
  // Without the release above, the assertion from the start of the session would still be there
  // and the final check would pass even if resuming did nothing. The check after the pause shows
  // that pausing doesn't declare activity by itself.
  c.visor.enviarMensaje(Mensaje::Pausa{true});
  c.sincronizar();
  EXPECT_FALSE(actividad());
  c.visor.enviarMensaje(Mensaje::Pausa{false});
  c.sincronizar();
  EXPECT_TRUE(actividad());
}

// --- Input ---------------------------------------------------------------------------

TEST(MensajesIntegracion, LaEntradaLlegaALaMacSalvoCuandoElVisorSoloMira) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  using T = pl::TipoDeEvento;
  // One kind of input: the messages to send, in order, and the event types they should turn into.
  struct Caso {
    const char* nombre;
    std::vector<Mensaje> mensajes;
    std::vector<T> tipos;  // what reaches the Mac when the viewer may act
  };
  const std::vector<Caso> casos = {
      {"mover", {Mensaje::Raton{EventoDeRaton::Mover{0.5f, 0.5f}}}, {T::ratonMovido}},
      {"clic",
       {Mensaje::Raton{EventoDeRaton::Boton{BotonDeRaton::izquierdo, true, 0.2f, 0.2f, 0}},
        Mensaje::Raton{EventoDeRaton::Boton{BotonDeRaton::izquierdo, false, 0.2f, 0.2f, 0}}},
       {T::izquierdoAbajo, T::izquierdoArriba}},
      {"rueda", {Mensaje::Raton{EventoDeRaton::Rueda{0, 30}}}, {T::ruedaDeDesplazamiento}},
      {"tecla", {Mensaje::Tecla{EventoDeTecla{4, true, {}}}, Mensaje::Tecla{EventoDeTecla{4, false, {}}}},
       {T::teclaAbajo, T::teclaArriba}},
  };
  // First with control, then as an onlooker, on the same connection. The second round shows that
  // input which worked a moment ago stops once the preference arrives.
  for (const bool observar : {false, true}) {
    Preferencias p;
    p.observar = observar;
    c.preferencias(p);
    c.sincronizar();
    for (const auto& caso : casos) {
      SCOPED_TRACE(std::string(caso.nombre) + (observar ? ", solo mira" : ""));
      // Events pile up in the history over the whole test, so this number marks where the present
      // case begins.
      const auto marca = pl::HistorialDeEventos::ultimaSecuencia();
      for (const auto& m : caso.mensajes) c.visor.enviarPorEntrada(m);
      // Dictation's answer, asked for on the same channel, comes after them.
      const auto antes = c.cuantos<Mensaje::ResultadoDelDictado>();
      c.visor.enviarPorEntrada(Mensaje::IniciarDictado{});
      ASSERT_TRUE(esperarHasta([&] { return c.cuantos<Mensaje::ResultadoDelDictado>() > antes; }));
      std::vector<T> tipos;
      // The session under test injects from this very process, so its events carry our own pid.
      // Types outside the case are left out of the comparison.
      for (const auto& e : pl::HistorialDeEventos::desde(marca))
        if (e.evento.campo(pl::CampoDeEvento::pidDeOrigen) == ::getpid() &&
            std::ranges::find(caso.tipos, e.evento.tipo()) != caso.tipos.end())
          tipos.push_back(e.evento.tipo());
      // Compares order and number, not just presence. The click must give one press followed by
      // one release, or nothing at all for an onlooker; a doubled event fails as well.
      EXPECT_EQ(tipos, observar ? std::vector<T>{} : caso.tipos);
    }
    // Typed text and the Caps Lock state.
    pl::TextoDeLaAppAlFrente::vaciar();
    // Caps Lock starts off in both rounds. The viewer asks for it on, so it ends on when the
    // viewer may act and stays off when it just watches. Without this reset, the first round's
    // result would carry over into the second.
    pl::SistemaHID::pulsarBloqMayus(false);
    c.visor.enviarPorEntrada(Mensaje::Texto{"hola"});
    c.visor.enviarPorEntrada(Mensaje::Bloqueos{Bloqueo::mayusculas});
    const auto antes = c.cuantos<Mensaje::ResultadoDelDictado>();
    c.visor.enviarPorEntrada(Mensaje::IniciarDictado{});
    ASSERT_TRUE(esperarHasta([&] { return c.cuantos<Mensaje::ResultadoDelDictado>() > antes; }));
    c.asentarPrincipal();
    EXPECT_EQ(pl::TextoDeLaAppAlFrente::texto(), observar ? "" : "hola");
    EXPECT_EQ(pl::SistemaHID::bloqMayus(), !observar);
  }
  // Covers both rounds together: no press from any case is left without its release.
  EXPECT_TRUE(pl::HistorialDeEventos::nadaAbajo());
}

// --- Preferences --------------------------------------------------------------------

TEST(MensajesIntegracion, LasPreferenciasRecapturanSoloSiCambiaLaImagen) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  // An extra screen, which a new density asks for again.
  c.visor.enviarMensaje(Mensaje::PantallaExtraDelVisor{1, 640, 488, 1, 24});
  ASSERT_TRUE(c.visor.esperarMensaje<Mensaje::PantallaExtra>());
  // Safe to index because the wait above has seen the host announce the extra screen. It has its
  // own lock and its own request count, apart from the session's.
  const auto& extra = c.sesion->extras[0];
  auto pedidosDeLaExtra = [&] {
    std::lock_guard bloqueo(extra->candado);
    return extra->peticiones;
  };
  // The limit in bits per second that the video sender really applies, read back from WebRTC and
  // not from the session's own settings.
  auto tasa = [&] { return c.sesion->emisor->GetParameters().encodings.at(0).max_bitrate_bps; };

  // One preference and what changing it should cause: a recapture of the main screen, a new
  // request for the extra one, and a bit rate limit. An empty limit means that the usual one
  // stays.
  struct Caso {
    const char* nombre;
    void (*cambio)(Preferencias&);
    bool recaptura;
    bool extras = false;
    std::optional<int> tasa{};
  };
  // Grouped by effect. The first five leave the capture alone, the bandwidth one changing just the
  // sender's limit; the last three ask for a new capture, and retina alone reaches the extra
  // screen too.
  const Caso casos[] = {
      {"observar", [](Preferencias& p) { p.observar = true; }, false},
      {"portapapeles", [](Preferencias& p) { p.portapapeles = false; }, false},
      {"color", [](Preferencias& p) { p.color = Preferencias::Color::maximo; }, false},
      {"sonido", [](Preferencias& p) { p.sonido = false; }, false},
      {"ancho de banda", [](Preferencias& p) { p.anchoDeBandaMaximoKbps = 5000; }, false, false, 5'000'000},
      {"cuadros", [](Preferencias& p) { p.cuadrosMaximos = 30; }, true},
      {"virtual", [](Preferencias& p) { p.pantallaVirtual = false; }, true},
      {"retina", [](Preferencias& p) { p.retina = false; }, true, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Preferencias p;
    caso.cambio(p);
    // There and back: each way changes the one field.
    for (const bool ida : {true, false}) {
      const auto antes = c.peticiones();
      const auto extrasAntes = pedidosDeLaExtra();
      // The way back sends the defaults, which also leaves the next case a known starting point.
      c.preferencias(ida ? p : Preferencias{});
      c.sincronizar();
      // Exactly one request for each direction, so a needless second recapture fails too. For
      // retina both counts go up by one on the way there and by one again on the way back; for
      // color neither moves.
      EXPECT_EQ(c.peticiones() - antes, caso.recaptura ? 1 : 0);
      EXPECT_EQ(pedidosDeLaExtra() - extrasAntes, caso.extras ? 1 : 0);
      // The viewer gives kilobits and the sender takes bits: 5000 becomes 5,000,000 on the way
      // there. On the way back, and in the cases with no limit of their own, 100,000,000 is
      // expected.
      EXPECT_EQ(tasa(), ida && caso.tasa ? *caso.tasa : 100'000'000);
    }
  }
  // Once, because the way back logs the default color and no other case changes it.
  EXPECT_EQ(c.anfitrion.cuantas("Preferencias del visor: color maximo, cuadros 0, 0 kbps, virtual true, observar "
                                 "false, privacidad false, portapapeles true"),
            1u);
  EXPECT_EQ(c.anfitrion.cuantas("Preferencias del visor: color automatico, cuadros 0, 5000 kbps, virtual true, "
                                 "observar false, privacidad false, portapapeles true"),
            1u);
}

TEST(MensajesIntegracion, SinSonidoLaPistaCallaYSinPortapapelesNadaSeManda) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  Preferencias p;
  p.sonido = false;
  p.portapapeles = false;
  c.preferencias(p);
  c.sincronizar();
  ASSERT_TRUE(c.sesion->pistaDeSonido);
  // The track stays in place and is merely disabled, so sound can come back without a new
  // negotiation.
  EXPECT_FALSE(c.sesion->pistaDeSonido->enabled());
  EXPECT_FALSE(c.sesion->vigias->activo());
  pl::Portapapeles::copiarTexto("no sale");
  // Long enough for about three polls, so a clipboard text that was going to leak would have had
  // time to leave.
  std::this_thread::sleep_for(1500ms);  // the watcher polls every half second
  EXPECT_EQ(c.cuantos<Mensaje::Portapapeles>(), 0u);

  // Sending resumes with the next copy; what was copied meanwhile stays.
  c.preferencias(Preferencias{});
  c.sincronizar();
  pl::Portapapeles::copiarTexto("sí sale");
  // The text is checked, not just the arrival, so the copy made while sharing was off can't pass
  // for the new one.
  auto texto = c.visor.esperarMensaje<Mensaje::Portapapeles>();
  ASSERT_TRUE(texto);
  EXPECT_EQ(texto->texto, "sí sale");
  EXPECT_TRUE(c.sesion->pistaDeSonido->enabled());
}

// --- Capabilities, apps and dictation ---------------------------------------------------

TEST(MensajesIntegracion, LasCapacidadesArrancanCadaVigiaUnaVez) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  // The number is a set of bits: 3 is 1 + 2, the apps and focus pair, without the 4 that stands
  // for the keyboard layout. Hence two watchers are expected below and the third is still missing.
  c.visor.enviarMensaje(Mensaje::CapacidadesDelVisor{3});
  ASSERT_TRUE(c.visor.esperarMensaje<Mensaje::AppAlFrente>());
  // Kept to compare later. Holding it also keeps the object alive, so a replacement could not turn
  // up at the same address and look like the same watcher.
  std::shared_ptr<VigiaDeApps> primero;
  {
    // The inner block frees the lock before more messages are sent; the session needs it to handle
    // them.
    std::lock_guard bloqueo(c.sesion->candado);
    primero = c.sesion->vigiaDeApps;
    EXPECT_TRUE(c.sesion->vigiaDelFoco);
    EXPECT_FALSE(c.sesion->vigiaDelTeclado);
  }
  c.visor.enviarMensaje(Mensaje::CapacidadesDelVisor{3});
  // Clearing a bit stops nothing.
  c.visor.enviarMensaje(Mensaje::CapacidadesDelVisor{4});
  ASSERT_TRUE(c.visor.esperarMensaje<Mensaje::DistribucionDelTeclado>());
  c.asentarPrincipal();
  EXPECT_EQ(c.anfitrion.cuantas("El visor entiende apps y foco"), 1u);
  EXPECT_EQ(c.anfitrion.cuantas("El visor entiende la distribución del teclado"), 1u);
  std::lock_guard bloqueo(c.sesion->candado);
  // The same object after a repeated 3 and after a 4 without the apps bits: it was neither started
  // anew nor stopped. The log counts above say the same for the start.
  EXPECT_EQ(c.sesion->vigiaDeApps, primero);
  EXPECT_TRUE(c.sesion->vigiaDelFoco);
  EXPECT_TRUE(c.sesion->vigiaDelTeclado);
}

// Pins down one order of events: the request is received, the session closes, and just then the
// main thread gets to the step that would start the watchers.
TEST(MensajesIntegracion, UnVigiaPedidoJustoAntesDelCierreNoSeGuardaNiArranca) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  // The main thread is busy while the session closes.
  std::promise<void> soltar;
  auto suelto = soltar.get_future().share();
  // Holds the main thread until the promise is kept, so anything posted after this waits behind
  // it.
  asio::post(pl::hiloPrincipal(), [suelto] { suelto.wait(); });
  // 6 is 2 + 4, so watchers for apps and for the keyboard layout are asked for at once. The call
  // comes straight from the test, not over the network, so it has returned before cerrar() begins.
  c.sesion->recibir(Mensaje::CapacidadesDelVisor{6});
  c.sesion->cerrar();
  // Must come before the two waits below, which need the main thread; with it still held they
  // could not finish.
  soltar.set_value();
  c.anfitrion.asentar();
  c.asentarPrincipal();
  std::lock_guard bloqueo(c.sesion->candado);
  EXPECT_FALSE(c.sesion->vigiaDelTeclado);
  EXPECT_FALSE(c.sesion->vigiaDeApps);
  EXPECT_FALSE(c.sesion->vigiaDelFoco);
  // An empty field alone would not show that a watcher never subscribed; the count of observers at
  // the notification center does.
  EXPECT_EQ(pl::CentroDeNotificaciones::distribuido().observadores(pl::FuentesDeEntrada::notificacionDeCambio), 0u);
}

TEST(MensajesIntegracion, AppsSoloParaQuienLasEntiendeYDictadoParaTodos) {
  // The default workspace before and after.
  struct EspacioNuevo {
    // Declared ahead of the connection, so it is destroyed after it: the workspace is reset once
    // the host and viewer are gone, even when an ASSERT ends the test early.
    EspacioNuevo() { pl::EspacioDeTrabajo::reiniciar(); }
    ~EspacioNuevo() { pl::EspacioDeTrabajo::reiniciar(); }
  } espacio;
  Conectados c;
  ASSERT_TRUE(c.listos());
  // The process id that lanzar gives back is compared at the end with the one that was activated.
  const int otra = pl::EspacioDeTrabajo::lanzar({.identificador = "com.ejemplo.notas", .nombre = "Notas"});

  // Before the capability: no answer, no activation.
  c.visor.enviarMensaje(Mensaje::PedirAppsAbiertas{});
  c.visor.enviarMensaje(Mensaje::TraerAppAlFrente{"com.ejemplo.notas"});
  // Dictation needs none; without a front app it answers at once.
  pl::EspacioDeTrabajo::terminar(pl::EspacioDeTrabajo::pidDelFinder);
  // Sent after the two requests on the same channel, so its answer also shows that they were
  // handled. The zero counts below therefore mean refusal, not that it was too early to look.
  c.visor.enviarMensaje(Mensaje::IniciarDictado{});
  auto dictado = c.visor.esperarMensaje<Mensaje::ResultadoDelDictado>();
  ASSERT_TRUE(dictado);
  EXPECT_EQ(dictado->resultado, ResultadoDelDictado::sinElemento);
  c.asentarPrincipal();
  EXPECT_EQ(c.cuantos<Mensaje::AppsAbiertas>(), 0u);
  EXPECT_TRUE(pl::EspacioDeTrabajo::activaciones().empty());

  c.visor.enviarMensaje(Mensaje::CapacidadesDelVisor{2});
  c.visor.enviarMensaje(Mensaje::PedirAppsAbiertas{});
  auto abiertas = c.visor.esperarMensaje<Mensaje::AppsAbiertas>();
  ASSERT_TRUE(abiertas);
  EXPECT_TRUE(std::ranges::any_of(abiertas->apps,
                                  [](const AppDeLaMac& a) { return a.identificador == "com.ejemplo.notas"; }));
  c.visor.enviarMensaje(Mensaje::TraerAppAlFrente{"com.ejemplo.notas"});
  ASSERT_TRUE(esperarHasta([&] { return !pl::EspacioDeTrabajo::activaciones().empty(); }));
  // The list was empty before the capability was sent, so its first entry comes from the second
  // request and not from the refused one.
  EXPECT_EQ(pl::EspacioDeTrabajo::activaciones().front().pid, otra);
}

// --- What a viewer has no business sending ---------------------------------------------

TEST(MensajesIntegracion, LoQueSoloMandaElAnfitrionNoCambiaNada) {
  Conectados c;
  ASSERT_TRUE(c.listos());
  pl::Portapapeles::copiarTexto("de la Mac");
  ASSERT_TRUE(c.visor.esperarMensaje<Mensaje::Portapapeles>());
  // The starting values are taken after the Mac's own copy has reached the viewer, so that traffic
  // doesn't show up as a change made by the messages below.
  const auto cambios = pl::Portapapeles::cuentaDeCambios();
  const auto marca = pl::HistorialDeEventos::ultimaSecuencia();
  const auto peticiones = c.peticiones();

  // Messages that make sense from host to viewer. They are well formed, so they get through
  // decoding and it is up to the session to ignore them.
  const Mensaje ignorados[] = {
      Mensaje::Portapapeles{"del visor"},
      Mensaje::SesionTomada{},
      Mensaje::Latido{},
      Mensaje::Pantalla{100, 100},
      Mensaje::CapacidadesDelAnfitrion{255},
      Mensaje::MasCapacidadesDelAnfitrion{7},
      Mensaje::AppsAbiertas{},
      Mensaje::AppAlFrente{},
      Mensaje::ResultadoDelDictado{ResultadoDelDictado::pulsado},
      Mensaje::Reacomodando{},
      Mensaje::PosicionDelPuntero{},
      Mensaje::DireccionesFisicas{},
  };
  // Each one goes over both channels, as the session receives messages from either.
  for (const auto& m : ignorados) {
    c.visor.enviarMensaje(m);
    c.visor.enviarPorEntrada(m);
  }
  // Something the session does answer, sent last, so the rest were handled.
  c.visor.enviarMensaje(Mensaje::IniciarDictado{});
  ASSERT_TRUE(c.visor.esperarMensaje<Mensaje::ResultadoDelDictado>());
  c.asentarPrincipal();
  EXPECT_EQ(pl::Portapapeles::cuentaDeCambios(), cambios);
  EXPECT_EQ(pl::Portapapeles::texto(), "de la Mac");
  // Any event after the mark is a failure, and the type of each is printed to help find the
  // message behind it.
  for (const auto& e : pl::HistorialDeEventos::desde(marca))
    ADD_FAILURE() << "evento publicado: " << pl::numero(e.evento.tipo());
  EXPECT_EQ(c.peticiones(), peticiones);
  EXPECT_TRUE(c.visor.control->abierto());
  // Passes when the line does not come within 100 ms; together with the open channel it shows that
  // the session did not end over these messages.
  EXPECT_FALSE(c.anfitrion.esperarComienzo("La sesión terminó: ", 100ms));
}


// --- A whole session ----------------------------------------------------------------------

// What a session may leave behind on the Mac.
struct EstadoDeLaMac {
  // The ids are kept, not just how many there are, and limites follows the order of enLinea. A
  // screen that was moved, resized or swapped for another therefore counts as a difference.
  std::vector<pl::IdDePantalla> enLinea, activas;
  std::vector<pl::Rectangulo> limites;
  int virtuales = 0;
  std::size_t libres = 0, aserciones = 0, taps = 0, ventanas = 0, flujos = 0;
  std::size_t observadoresDePantallas = 0, observadoresDelTeclado = 0, observadoresDeApps = 0;
  bool nadaAbajo = true;

  static EstadoDeLaMac ahora() {
    EstadoDeLaMac e;
    std::uint32_t n = 0;
    // Room for 16 screens; the call writes how many it filled into n, and just that part is
    // copied. The same buffer then serves for the active screens, so the first list has to be
    // copied out before the second call.
    std::vector<pl::IdDePantalla> ids(16);
    pl::Pantallas::enLinea(16, ids.data(), &n);
    e.enLinea.assign(ids.begin(), ids.begin() + n);
    pl::Pantallas::activas(16, ids.data(), &n);
    e.activas.assign(ids.begin(), ids.begin() + n);
    for (auto id : e.enLinea) e.limites.push_back(pl::Pantallas::limites(id));
    e.virtuales = pl::SimulacionDePantallas::virtualesVivas();
    // The list of free virtual displays belongs to the main thread, so it is read there. This also
    // means ahora() must not be called while that thread is held up.
    e.libres = pruebas::enHiloPrincipal([] { return PantallaVirtual::libres().size(); });
    e.aserciones = pl::AsercionesDeEnergia::vivas().size();
    e.taps = pl::TapDeEventos::vivos().size();
    e.ventanas = pl::RegistroDeVentanas::ventanas().size();
    e.flujos = static_cast<std::size_t>(pl::SimulacionDeCaptura::flujosVivos());
    e.observadoresDePantallas =
        pl::CentroDeNotificaciones::predeterminado().observadores(pl::cambioDeParametrosDePantalla);
    e.observadoresDelTeclado =
        pl::CentroDeNotificaciones::distribuido().observadores(pl::FuentesDeEntrada::notificacionDeCambio);
    e.observadoresDeApps = pl::EspacioDeTrabajo::centroDeNotificaciones().observadores(
        pl::EspacioDeTrabajo::notificacionDeActivacion);
    e.nadaAbajo = pl::HistorialDeEventos::nadaAbajo();
    return e;
  }
  // Compares every field, so one added to the struct takes part without further work; PrintTo
  // below has to be extended by hand.
  bool operator==(const EstadoDeLaMac&) const = default;
};

// GoogleTest finds this by its name and calls it when a comparison fails. It prints sizes and
// counts, so two states that differ just in ids or frames read the same in the message.
void PrintTo(const EstadoDeLaMac& e, std::ostream* os) {
  *os << "enLinea " << e.enLinea.size() << ", activas " << e.activas.size() << ", virtuales " << e.virtuales
      << ", libres " << e.libres << ", aserciones " << e.aserciones << ", taps " << e.taps << ", ventanas "
      << e.ventanas << ", flujos " << e.flujos << ", observadores " << e.observadoresDePantallas << "/"
      << e.observadoresDelTeclado << "/" << e.observadoresDeApps << ", nadaAbajo " << e.nadaAbajo;
}

// Reads the whole file byte for byte. A file that can't be opened gives an empty string, which
// then fails the comparison with the expected contents.
std::string leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(MensajesIntegracion, UnaSesionEnteraDejaLaMacComoEstaba) {
  AnfitrionDePrueba anfitrion;
  // The monitors mirror the viewer's display during the session.
  pl::PreferenciasDelUsuario::estandar().fijar(MonitoresFisicos::claveDelModo, std::string("espejo"));
  // Taken with the host already running but before any viewer, so what the host holds for itself
  // is part of the starting point and just the session's traces are measured.
  const auto antes = EstadoDeLaMac::ahora();
  pruebas::CarpetaTemporal carpeta;

  // Greet, connect, see the screen on a display made for the viewer.
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Conectado{"iPad de prueba"}));
  visor.enviarMensaje(
      Mensaje::CapacidadesDelVisor{CapacidadDelVisor::appsYFoco | CapacidadDelVisor::distribucionDelTeclado});
  // Asks for a screen of 800 by 600. The waits below follow it through: one virtual display alive,
  // a message with that size, and then a frame 800 wide.
  visor.enviarMensaje(Mensaje::PantallaDelVisor{800, 600, 1, 30});
  ASSERT_TRUE(esperarHasta([] { return pl::SimulacionDePantallas::virtualesVivas() == 1; }, 15s));
  ASSERT_TRUE(visor.mensajes->esperar(
      [](const std::vector<Mensaje>& v) {
        return std::ranges::any_of(v, [](const Mensaje& m) { return m == Mensaje(Mensaje::Pantalla{800, 600}); });
      },
      15s));
  auto& cuadros = visor.cuadros[0].sumidero;
  // Frames of the physical monitor may come first, so it is the width of the newest frame that
  // tells when the picture has moved to the new display.
  ASSERT_TRUE(esperarHasta([&] { return !cuadros.llegadas().empty() && cuadros.llegadas().back().ancho == 800; }, 15s));
  ASSERT_TRUE(visor.esperarMensaje<Mensaje::AppAlFrente>());
  auto sesion = anfitrion.sesion();
  // Waits until the capture points at a screen other than the physical monitor, with the injector
  // in place, so the typing below starts on a settled session.
  ASSERT_TRUE(esperarHasta([&] {
    std::lock_guard bloqueo(sesion->candado);
    return sesion->inyector != nullptr && sesion->captura &&
           sesion->captura->ajustes.pantallaID != std::optional<pl::IdDePantalla>(anfitrion.pantalla);
  }));

  // Type into the front app; text copied on the Mac reaches the viewer.
  visor.enviarPorEntrada(Mensaje::Texto{"hola desde el iPad"});
  ASSERT_TRUE(esperarHasta([] { return pl::TextoDeLaAppAlFrente::texto() == "hola desde el iPad"; }));
  pl::Portapapeles::copiarTexto("copiado en la Mac");
  auto copiado = visor.esperarMensaje<Mensaje::Portapapeles>();
  ASSERT_TRUE(copiado);
  EXPECT_EQ(copiado->texto, "copiado en la Mac");

  // A file each way over "archivos".
  auto delVisor = std::make_shared<Transferencias>([&] { return carpeta.ruta() / "recibidos"; });
  std::promise<std::vector<std::filesystem::path>> recibidosEnElVisor;
  // A promise takes a value once, so this relies on a single delivery; the test offers the viewer
  // one set of files. The callback refers to locals of the test, and delVisor is closed before
  // they go.
  delVisor->fijarAlRecibir([&](std::vector<std::filesystem::path> r) { recibidosEnElVisor.set_value(std::move(r)); });
  delVisor->conectar(visor.archivos);
  const auto deLaMac = carpeta.ruta() / "informe.txt";
  std::ofstream(deLaMac) << "contenido de la Mac";
  pl::Portapapeles::copiarArchivos({deLaMac});
  // Asking for the future after the copy loses nothing: if the file has already come, the promise
  // holds the value and the wait ends at once.
  auto llegada = recibidosEnElVisor.get_future();
  ASSERT_EQ(llegada.wait_for(15s), std::future_status::ready);
  const auto recibidos = llegada.get();
  ASSERT_EQ(recibidos.size(), 1u);
  EXPECT_EQ(leer(recibidos[0]), "contenido de la Mac");
  const auto alaMac = carpeta.ruta() / "foto.txt";
  std::ofstream(alaMac) << "contenido del iPad";
  ASSERT_TRUE(delVisor->ofrecer({alaMac}));
  std::optional<std::filesystem::path> pegado;
  // The pasteboard still holds informe.txt from the first transfer, so the name has to be checked
  // as well as the presence of a file.
  ASSERT_TRUE(esperarHasta(
      [&] {
        auto urls = pl::Portapapeles::leerURLsDeArchivo();
        if (!urls || urls->size() != 1 || urls->front().filename() != "foto.txt") return false;
        pegado = urls->front();
        return true;
      },
      15s));
  EXPECT_EQ(leer(*pegado), "contenido del iPad");
  // The pasteboard points at the session's own copy in its folder of received files, not at the
  // file the viewer offered from the temporary folder.
  EXPECT_TRUE(pegado->string().starts_with(SesionDelAnfitrion::carpetaDeRecibidos().string()));

  // Privacy: every screen the person at the Mac looks at is black, the
  // viewer still sees the Mac, the Mac's own input does nothing.
  pl::ContenidoDePantallas::pintar(pl::Pantallas::principal(), pl::Pantallas::limites(pl::Pantallas::principal()),
                                   0xFFFFFFFFu);
  Preferencias privada;
  privada.privacidad = true;
  visor.enviarMensaje(Mensaje::Preferencias{privada});
  ASSERT_TRUE(anfitrion.esperarLinea("Modo de privacidad: teclado y ratón de esta Mac bloqueados"));
  pruebas::enHiloPrincipal([] {});
  EXPECT_TRUE(cadaPantallaTapada());
  // The physical monitor mirrors a screen the curtain covers.
  EXPECT_NE(pl::Pantallas::espejoDe(anfitrion.pantalla), pl::ningunaPantalla);
  const auto vistos = cuadros.cantidad();
  ASSERT_TRUE(cuadros.esperar(vistos + 5, 10s));
  ASSERT_TRUE(cuadros.llegadas().back().brilloCentral);
  EXPECT_GT(*cuadros.llegadas().back().brilloCentral, 200);
  EXPECT_EQ(pl::EventosLocales::tecla(0, true), pl::DestinoDelEvento::tragado);
  visor.enviarPorEntrada(Mensaje::Texto{" y más"});
  // The earlier text is still there, so the new piece shows up at its end. It arrives although the
  // Mac's own key was swallowed just before.
  ASSERT_TRUE(esperarHasta([] { return pl::TextoDeLaAppAlFrente::texto() == "hola desde el iPad y más"; }));

  // Off: the curtain goes and the Mac's own input works, unlocked.
  visor.enviarMensaje(Mensaje::Preferencias{Preferencias{}});
  ASSERT_TRUE(anfitrion.esperarLinea("Modo de privacidad: teclado y ratón de esta Mac libres"));
  pruebas::enHiloPrincipal([] {});
  EXPECT_TRUE(cortinasEnPantalla().empty());
  EXPECT_FALSE(pl::HistorialDeEventos::pantallaBloqueada());
  EXPECT_EQ(pl::EventosLocales::tecla(0, false), pl::DestinoDelEvento::entregado);

  // The layout changes on the Mac.
  pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("com.apple.keylayout.German", "Alemán", "de(mac)"));
  pl::FuentesDeEntrada::seleccionar("com.apple.keylayout.German");
  // Looks through all the messages for this name, since the layout in use at the start may have
  // been sent earlier and would satisfy a plain wait for the message type.
  ASSERT_TRUE(visor.mensajes->esperar([](const std::vector<Mensaje>& v) {
    return std::ranges::any_of(v, [](const Mensaje& m) {
      auto d = m.como<Mensaje::DistribucionDelTeclado>();
      return d && d->distribucion.nombre == "Alemán";
    });
  }));

  // Leave: the Mac ends as it began.
  delVisor->cerrar();
  visor.conexion->cerrar();
  ASSERT_TRUE(anfitrion.esperarComienzo("La sesión terminó: "));
  ASSERT_TRUE(anfitrion.esperarAviso(Aviso::Desconectado{}));
  // The test's own reference would keep the session alive after the host lets go of it, along with
  // anything the session still owns.
  sesion.reset();
  // The session winds down in steps on several threads, so the state is polled until it matches.
  // The check after it takes a fresh look and, if they differ, prints both states.
  EXPECT_TRUE(esperarHasta([&] { return EstadoDeLaMac::ahora() == antes; }, 15s));
  EXPECT_EQ(EstadoDeLaMac::ahora(), antes);
  // The selected layout is not part of the compared state; it is put back here so that the next
  // test doesn't start with the German one.
  pl::FuentesDeEntrada::reiniciar();
}

}  // namespace
}  // namespace zv
