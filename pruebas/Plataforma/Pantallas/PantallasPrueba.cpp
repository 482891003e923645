/*
 * Exercises the display layer against a simulated machine: lists, modes, configurations,
 * mirroring, change notices, virtual displays, drawn contents and saved state. Tests act through
 * the same calls a program would use, while Sim plugs monitors in and out, sets delays and injects
 * failures. Effects that the system delivers late wait for the fixture's reloj, so a test can look
 * just before and just after a delay. Expected positions count on starting with the built-in
 * display alone, 1512 points wide at the origin.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Pantallas/AvisosDePantallas.h"
#include "Plataforma/Pantallas/ConfiguracionDePantallas.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Pantallas/PantallaVirtualDelSistema.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "comun/CarpetaTemporal.h"
#include "comun/MaquinaDePrueba.h"

namespace zv::plataforma {
namespace {

using namespace std::chrono_literals;
using Sim = SimulacionDePantallas;
using Conf = ConfiguracionesDePantallas;

// With a buffer, the count that comes back is the number of ids written, at most the capacity, so
// resizing drops the unused tail.
std::vector<IdDePantalla> enLinea(std::uint32_t capacidad = 64) {
  std::vector<IdDePantalla> ids(capacidad);
  std::uint32_t n = 0;
  EXPECT_EQ(Pantallas::enLinea(capacidad, ids.data(), &n), errorCG::exito);
  ids.resize(n);
  return ids;
}

std::vector<IdDePantalla> activas() {
  std::vector<IdDePantalla> ids(64);
  std::uint32_t n = 0;
  EXPECT_EQ(Pantallas::activas(64, ids.data(), &n), errorCG::exito);
  ids.resize(n);
  return ids;
}

// One configuration with the steps `pasos` adds, completed with `alcance`.
template <class F>
EstadoCG configurar(F pasos, AlcanceDeConfiguracion alcance = AlcanceDeConfiguracion::soloEstaApp) {
  std::shared_ptr<ConfiguracionDePantallas> c;
  EXPECT_EQ(Conf::comenzar(c), errorCG::exito);
  // Beginning can succeed and still give no configuration, so the pointer is checked apart from
  // the code.
  if (!c) return errorCG::fallo;
  // The steps get a bare pointer; the shared pointer here keeps the configuration alive until it
  // has been completed.
  pasos(c.get());
  return Conf::completar(c.get(), alcance);
}

void habilitar(IdDePantalla id, bool si) {
  auto f = Conf::buscarFuncion(Conf::nombreDeHabilitar);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(f);
  EXPECT_EQ(configurar([&](ConfiguracionDePantallas* c) { (*f)(c, id, si); }), errorCG::exito);
}

DescripcionDePantalla monitor(std::uint32_t serie, std::optional<std::string> uuid = std::nullopt) {
  DescripcionDePantalla d;
  d.serie = serie;
  d.uuid = std::move(uuid);
  return d;
}

DescriptorDePantallaVirtual descriptor(std::uint32_t serie, std::uint32_t tope = 3840) {
  DescriptorDePantallaVirtual d;
  d.nombre = "ZV Vesk";
  // One limit for both sides, counted in pixels and not in points.
  d.maxPixelesDeAncho = d.maxPixelesDeAlto = tope;
  d.fabricante = 0x5A56;
  d.producto = 1;
  d.serie = d.numeroDeSerie = serie;
  return d;
}

// Offers a single mode in points. With hiDPI the display has twice the pixels per side: 1280 × 720
// becomes 2560 × 1440.
AjustesDePantallaVirtual ajustes(std::uint32_t ancho, std::uint32_t alto, bool hiDPI, double hz = 60) {
  return {hiDPI ? 1u : 0u, 0, {{ancho, alto, hz}}};
}

class PantallasPrueba : public pruebas::PruebaDeMaquina {};

TEST_F(PantallasPrueba, LaMaquinaPredeterminadaEsUnaPantallaIntegrada) {
  EXPECT_EQ(Pantallas::principal(), Sim::integrada);
  EXPECT_EQ(enLinea(), std::vector<IdDePantalla>{Sim::integrada});
  EXPECT_EQ(Pantallas::limites(Sim::integrada), (Rectangulo{0, 0, 1512, 982}));
  EXPECT_EQ(Pantallas::modoActual(Sim::integrada), (ModoDePantalla{1512, 982, 3024, 1964, 60}));
  EXPECT_TRUE(Pantallas::esPrincipal(Sim::integrada));
  EXPECT_TRUE(Pantallas::estaActiva(Sim::integrada));
  EXPECT_EQ(Pantallas::espejoDe(Sim::integrada), ningunaPantalla);
  const auto uuid = Pantallas::uuid(Sim::integrada);
  ASSERT_TRUE(uuid);
  // 32 hex digits and 4 hyphens; the comparison below with an upper-cased copy shows that no
  // letter is lower case.
  EXPECT_EQ(uuid->size(), 36u);
  EXPECT_EQ(*uuid, [&] {
    auto u = *uuid;
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }());

  // The 1× mode of the same points shows only when asked for.
  const ModoDePantalla bajo{1512, 982, 1512, 982, 60};
  auto sin = Pantallas::todosLosModos(Sim::integrada, false);
  auto con = Pantallas::todosLosModos(Sim::integrada, true);
  ASSERT_TRUE(sin && con);
  EXPECT_EQ(std::count(sin->begin(), sin->end(), bajo), 0);
  EXPECT_EQ(std::count(con->begin(), con->end(), bajo), 1);
  // Asking for the duplicates adds exactly one mode here, the 1× one.
  EXPECT_EQ(con->size(), sin->size() + 1);

  // Unknown ids answer as CoreGraphics does.
  EXPECT_EQ(Pantallas::fabricante(999), fabricanteDesconocido);
  EXPECT_EQ(Pantallas::limites(999), Rectangulo{});
  EXPECT_FALSE(Pantallas::uuid(999));
  EXPECT_FALSE(Pantallas::todosLosModos(999, true));
}

TEST_F(PantallasPrueba, ListasDeMasDe32PantallasSeCortanAlLugarDado) {
  std::vector<IdDePantalla> agregadas;
  for (std::uint32_t i = 0; i < 40; ++i) agregadas.push_back(Sim::agregar(monitor(i)));
  std::uint32_t n = 0;
  // Without room for ids the call gives the full count: 40 added and the built-in one.
  EXPECT_EQ(Pantallas::enLinea(0, nullptr, &n), errorCG::exito);
  EXPECT_EQ(n, 41u);
  for (std::uint32_t capacidad : {16u, 32u}) {
    const auto ids = enLinea(capacidad);
    // With a buffer too small, the call still succeeds and the count is the cut one, not 41.
    ASSERT_EQ(ids.size(), capacidad);
    EXPECT_EQ(ids[0], Sim::integrada);  // the main display first
    EXPECT_EQ(ids[1], agregadas[0]);
  }
  // Each new display lands to the right of the last.
  EXPECT_EQ(Pantallas::limites(agregadas[0]).x, 1512);
  // The added monitors are 1920 points wide by default, so the second starts at 3432.
  EXPECT_EQ(Pantallas::limites(agregadas[1]).x, 1512 + 1920);
  EXPECT_EQ(Pantallas::limites(agregadas[39]).y, 0);

  // A display the system cannot identify: vendor 0xFFFFFFFF and no UUID.
  DescripcionDePantalla rara;
  rara.fabricante = fabricanteDesconocido;
  const auto id = Sim::agregar(rara);
  EXPECT_EQ(Pantallas::fabricante(id), fabricanteDesconocido);
  EXPECT_FALSE(Pantallas::uuid(id));

  // The failure is used up by one listing: the next call works and counts 41 + 1 = 42.
  Sim::fallar(PasoDePantallas::listaEnLinea, 1, 0, errorCG::noSePuedeCompletar);
  EXPECT_EQ(Pantallas::enLinea(16, agregadas.data(), &n), errorCG::noSePuedeCompletar);
  EXPECT_EQ(enLinea().size(), 42u);
}

TEST_F(PantallasPrueba, UnaConfiguracionSeAplicaEnteraAlCompletarseYQuedaAnotada) {
  const auto otra = Sim::agregar(monitor(7));
  const ModoDePantalla alto{1352, 878, 2704, 1756, 60};
  EXPECT_EQ(
      configurar(
          [&](ConfiguracionDePantallas* c) {
            // Modes are checked when the step is added, whereas an origin for an unknown display
            // is taken and skipped on completion.
            EXPECT_EQ(Conf::configurarModo(c, Sim::integrada, alto), errorCG::exito);
            // A mode the display does not list cannot be chosen.
            EXPECT_EQ(Conf::configurarModo(c, Sim::integrada, {100, 100, 100, 100, 60}), errorCG::argumentoIlegal);
            Conf::configurarOrigen(c, otra, -1920, 0);
            Conf::configurarOrigen(c, 4242, 5, 5);  // not online: skipped
          },
          AlcanceDeConfiguracion::sesion),
      errorCG::exito);
  // The origin is in force as soon as the configuration completes, unlike the mode.
  EXPECT_EQ(Pantallas::limites(otra).x, -1920);
  // The mode waits for the system.
  EXPECT_EQ(Pantallas::modoActual(Sim::integrada)->ancho, 1512u);
  reloj.avanzar(100ms);
  EXPECT_EQ(Pantallas::modoActual(Sim::integrada), alto);
  EXPECT_EQ(Pantallas::limites(Sim::integrada), (Rectangulo{0, 0, 1352, 878}));

  const auto registro = Sim::configuraciones();
  ASSERT_EQ(registro.size(), 1u);
  EXPECT_EQ(registro[0].alcance, AlcanceDeConfiguracion::sesion);
  EXPECT_EQ(registro[0].resultado, errorCG::exito);
  // The refused mode left no step, but the origin for 4242 is recorded although it had no effect.
  EXPECT_EQ(registro[0].pasos,
            (std::vector<PasoDeConfiguracion>{PasoDeModo{Sim::integrada, alto}, PasoDeOrigen{otra, -1920, 0},
                                              PasoDeOrigen{4242, 5, 5}}));

  // A refused completion applies nothing and is noted with its code.
  Sim::fallar(PasoDePantallas::completarConfiguracion, 1, 0, 1004);
  // The injected code comes back unchanged to the caller, and the origin of 5000 is not applied.
  EXPECT_EQ(configurar([&](ConfiguracionDePantallas* c) { Conf::configurarOrigen(c, otra, 5000, 0); }), 1004);
  EXPECT_EQ(Pantallas::limites(otra).x, -1920);
  EXPECT_EQ(Sim::configuraciones().back().resultado, 1004);

  // Begin can fail with a code, or succeed without a configuration.
  std::shared_ptr<ConfiguracionDePantallas> c;
  Sim::fallar(PasoDePantallas::comenzarConfiguracion, 1, 0, errorCG::fallo);
  EXPECT_EQ(Conf::comenzar(c), errorCG::fallo);
  EXPECT_FALSE(c);
  // Success with an empty pointer: a caller that looks at the code alone would go on with no
  // configuration.
  Sim::fallar(PasoDePantallas::configuracionNula);
  EXPECT_EQ(Conf::comenzar(c), errorCG::exito);
  EXPECT_FALSE(c);
  EXPECT_EQ(Conf::comenzar(c), errorCG::exito);
  ASSERT_TRUE(c);
  EXPECT_EQ(Conf::completar(c.get(), AlcanceDeConfiguracion::sesion), errorCG::exito);
  // The object is still alive through the shared pointer, but completing it ended its use.
  EXPECT_EQ(Conf::completar(c.get(), AlcanceDeConfiguracion::sesion), errorCG::argumentoIlegal);  // once only
}

TEST_F(PantallasPrueba, ApagarSacaDeLasListasYPrenderLaDevuelve) {
  // Given a fixed UUID so that it can be recognised later under another id.
  const auto otra = Sim::agregar(monitor(7, "A-B"));
  // Switching off the main display: the other becomes main, at the origin.
  habilitar(Sim::integrada, false);
  // Switching off works in two stages: inactive at once, out of the online list after a delay.
  EXPECT_FALSE(Pantallas::estaActiva(Sim::integrada));
  EXPECT_TRUE(Pantallas::estaEnLinea(Sim::integrada));  // not yet gone
  EXPECT_EQ(Pantallas::principal(), otra);
  EXPECT_EQ(Pantallas::limites(otra).x, 0);
  reloj.avanzar(300ms);
  EXPECT_EQ(enLinea(), std::vector<IdDePantalla>{otra});
  // Off the lists, yet still known to the machine; otherwise it could not be switched on again.
  EXPECT_TRUE(Sim::existe(Sim::integrada));

  // Back on, after its delay, to the right of what is there.
  habilitar(Sim::integrada, true);
  // 499 ms and then 1 ms more pin the default return delay at exactly 500 ms.
  reloj.avanzar(499ms);
  EXPECT_FALSE(Pantallas::estaEnLinea(Sim::integrada));
  reloj.avanzar(1ms);
  EXPECT_TRUE(Pantallas::estaActiva(Sim::integrada));
  // It does not get its old place back: the other display now covers 0 to 1920.
  EXPECT_EQ(Pantallas::limites(Sim::integrada).x, 1920);

  // It may come back under a new id with the same UUID, or never.
  RetardosDePantallas r;
  r.vuelveConOtroId = true;
  Sim::fijarRetardos(r);
  habilitar(otra, false);
  reloj.avanzar(1s);
  habilitar(otra, true);
  reloj.avanzar(1s);
  // The old id is gone for good, so a program must find the display again by its UUID.
  EXPECT_FALSE(Sim::existe(otra));
  const auto ids = enLinea();
  ASSERT_EQ(ids.size(), 2u);
  // Takes whichever of the two ids is not the built-in one, so the order of the list does not
  // matter.
  const auto nueva = ids[0] == Sim::integrada ? ids[1] : ids[0];
  EXPECT_NE(nueva, otra);
  EXPECT_EQ(Pantallas::uuid(nueva), "A-B");

  // An empty delay means the event never happens, unlike a delay of zero.
  r.habilitadaVuelve.reset();
  r.apagadaSale.reset();
  Sim::fijarRetardos(r);
  habilitar(nueva, false);
  reloj.avanzar(10s);
  EXPECT_TRUE(Pantallas::estaEnLinea(nueva));  // it never leaves
  EXPECT_FALSE(Pantallas::estaActiva(nueva));

  // The enable function can vanish between two look-ups.
  Sim::fijarFuncionParaHabilitar(false);
  // The lookup comes back empty, so its result has to be tested before each use, as habilitar
  // does.
  EXPECT_FALSE(Conf::buscarFuncion(Conf::nombreDeHabilitar));
  EXPECT_FALSE(Conf::buscarFuncion("CGSOtraCosa"));
}

TEST_F(PantallasPrueba, UnaPantallaEnEspejoSigueEnLineaConLosLimitesDeSuMaestra) {
  const auto otra = Sim::agregar(monitor(7));
  EXPECT_EQ(configurar([&](ConfiguracionDePantallas* c) { Conf::configurarEspejoDe(c, otra, Sim::integrada); }),
            errorCG::exito);
  EXPECT_EQ(Pantallas::espejoDe(otra), Sim::integrada);
  EXPECT_TRUE(Pantallas::estaEnLinea(otra));
  EXPECT_FALSE(Pantallas::estaActiva(otra));
  // A mirrored display answers with its master's bounds; its own place is given up while it
  // mirrors.
  EXPECT_EQ(Pantallas::limites(otra), Pantallas::limites(Sim::integrada));
  EXPECT_EQ(activas(), std::vector<IdDePantalla>{Sim::integrada});

  // Naming ningunaPantalla as the master ends the mirroring, and the display lands again to the
  // right of the built-in one.
  EXPECT_EQ(configurar([&](ConfiguracionDePantallas* c) { Conf::configurarEspejoDe(c, otra, ningunaPantalla); }),
            errorCG::exito);
  EXPECT_EQ(Pantallas::espejoDe(otra), ningunaPantalla);
  EXPECT_TRUE(Pantallas::estaActiva(otra));
  EXPECT_EQ(Pantallas::limites(otra).x, 1512);
}

// Keeps the thread along with the notice, to check where the callback ran.
struct Aviso {
  IdDePantalla id;
  BanderasDeCambio banderas;
  std::thread::id hilo;
};
// Guards avisos, which the callback fills and the test body reads.
std::mutex candadoDeAvisos;
std::vector<Aviso> avisos;
void anotarAviso(IdDePantalla id, BanderasDeCambio banderas, void* datos) {
  std::lock_guard bloqueo(candadoDeAvisos);
  avisos.push_back({id, banderas, std::this_thread::get_id()});
  // datos carries the test's call counter, which therefore has to outlive the registration.
  ++*static_cast<int*>(datos);
}

TEST_F(PantallasPrueba, LosAvisosLleganAlHiloPrincipalPrimeroConElComienzo) {
  int llamadas = 0;
  avisos.clear();
  ASSERT_EQ(AvisosDePantallas::registrar(anotarAviso, &llamadas), errorCG::exito);
  // Registering the same function and data twice must not double the notices: 2 are expected
  // below, not 4.
  AvisosDePantallas::registrar(anotarAviso, &llamadas);  // once only
  const auto otra = Sim::agregar(monitor(7));
  // Lets the notices arrive before they are counted.
  reloj.asentar();
  {
    std::lock_guard bloqueo(candadoDeAvisos);
    ASSERT_EQ(avisos.size(), 2u);
    EXPECT_EQ(avisos[0].id, otra);
    EXPECT_EQ(avisos[0].banderas, cambioDePantalla::comienzo);
    EXPECT_TRUE(avisos[1].banderas & cambioDePantalla::agregada);
    EXPECT_FALSE(avisos[1].banderas & cambioDePantalla::comienzo);
    EXPECT_EQ(avisos[1].hilo, principal.id());
  }
  habilitar(Sim::integrada, false);
  reloj.asentar();
  {
    std::lock_guard bloqueo(candadoDeAvisos);
    // The order of these notices is not checked; it is enough that each flag turns up for its
    // display.
    bool deshabilitada = false, nuevaPrincipal = false;
    for (const auto& a : avisos) {
      deshabilitada |= a.id == Sim::integrada && (a.banderas & cambioDePantalla::deshabilitada);
      nuevaPrincipal |= a.id == otra && (a.banderas & cambioDePantalla::principal);
    }
    EXPECT_TRUE(deshabilitada);
    EXPECT_TRUE(nuevaPrincipal);
  }
  // Removal names the same function and data pair as the registration.
  AvisosDePantallas::quitar(anotarAviso, &llamadas);
  const int antes = llamadas;
  Sim::quitar(otra);
  reloj.asentar();
  // Unplugging a display would have raised the counter had the callback still been registered.
  EXPECT_EQ(llamadas, antes);
}

TEST_F(PantallasPrueba, UnaPantallaVirtualViveLoQueSuObjeto) {
  auto v = PantallaVirtualDelSistema::crear(descriptor(3));
  ASSERT_TRUE(v);
  ASSERT_NE(v->id(), ningunaPantalla);
  EXPECT_EQ(Sim::virtualesVivas(), 1);
  // Creation gives an id but no display on the desktop: that takes accepted settings and then 200
  // ms.
  EXPECT_FALSE(Pantallas::estaEnLinea(v->id()));  // not before its settings
  ASSERT_TRUE(v->aplicarAjustes(ajustes(1280, 720, true)));
  reloj.avanzar(199ms);
  EXPECT_FALSE(Pantallas::estaEnLinea(v->id()));
  reloj.avanzar(1ms);
  ASSERT_TRUE(Pantallas::estaActiva(v->id()));
  EXPECT_EQ(Pantallas::limites(v->id()), (Rectangulo{1512, 0, 1280, 720}));
  EXPECT_EQ(Pantallas::modoActual(v->id()), (ModoDePantalla{1280, 720, 2560, 1440, 60}));
  EXPECT_EQ(Pantallas::fabricante(v->id()), 0x5A56u);
  EXPECT_EQ(Pantallas::serie(v->id()), 3u);
  EXPECT_EQ(Pantallas::todosLosModos(v->id(), false), (std::vector<ModoDePantalla>{{1280, 720, 2560, 1440, 60}}));
  EXPECT_EQ(Pantallas::todosLosModos(v->id(), true),
            (std::vector<ModoDePantalla>{{1280, 720, 2560, 1440, 60}, {1280, 720, 1280, 720, 60}}));
  EXPECT_EQ(Sim::descriptorDe(v->id())->nombre, "ZV Vesk");
  EXPECT_EQ(Sim::ajustesDe(v->id()), ajustes(1280, 720, true));

  // The same vendor, product and serial give the same UUID again.
  const auto id = v->id();
  const auto uuid = Pantallas::uuid(id);
  ASSERT_TRUE(uuid);
  // Destroying the object removes the display without any movement of the clock, unlike switching
  // one off.
  v.reset();  // gone at once
  EXPECT_FALSE(Sim::existe(id));
  EXPECT_EQ(Sim::virtualesVivas(), 0);
  auto w = PantallaVirtualDelSistema::crear(descriptor(3));
  auto x = PantallaVirtualDelSistema::crear(descriptor(4));
  // The id is new while the UUID repeats, so the UUID is what identifies the display across
  // re-creation.
  EXPECT_NE(w->id(), id);
  EXPECT_EQ(Pantallas::uuid(w->id()), uuid);
  EXPECT_NE(Pantallas::uuid(x->id()), uuid);
}

TEST_F(PantallasPrueba, AjustesQueLaPantallaVirtualRehusa) {
  // The limit counts pixels: 1920 points in hiDPI are 3840 and pass, 1921 are 3842 and fail, while
  // 3840 points at 1× pass.
  auto v = PantallaVirtualDelSistema::crear(descriptor(1, 3840));
  ASSERT_TRUE(v);
  struct Caso {
    AjustesDePantallaVirtual ajustes;
    bool aceptados;
  };
  const Caso casos[] = {
      {ajustes(1920, 1080, true), true},   // 3840×2160 pixels: the most it takes
      {ajustes(1921, 1080, true), false},  // one pixel past its maximum
      {ajustes(3840, 2160, false), true},
      {ajustes(0, 1080, false), false},
      {ajustes(1080, 0, false), false},
      {{0, 0, {}}, false},                               // no modes
      {ajustes(4000000000u, 4000000000u, true), false},  // a hostile size is refused, never allocated
  };
  for (const auto& c : casos) EXPECT_EQ(v->aplicarAjustes(c.ajustes), c.aceptados) << c.ajustes.modos.size();

  // With the descriptor's own limit out of the way, the machine's decides: 8192 * 2 = 16384 fits,
  // 8193 * 2 = 16386 does not.
  auto grande = PantallaVirtualDelSistema::crear(descriptor(2, 4'000'000'000u));
  EXPECT_FALSE(grande->aplicarAjustes(ajustes(8193, 100, true)));  // past the machine's 16384 per side
  EXPECT_TRUE(grande->aplicarAjustes(ajustes(8192, 100, true)));

  Sim::fallar(PasoDePantallas::aplicarAjustes);
  EXPECT_FALSE(v->aplicarAjustes(ajustes(800, 600, false)));
  Sim::fallar(PasoDePantallas::crearVirtual);
  EXPECT_FALSE(PantallaVirtualDelSistema::crear(descriptor(5)));
  // Creation succeeds but the id is none, so a caller must check the id as well as the object.
  Sim::fallar(PasoDePantallas::idVirtualCero);
  auto cero = PantallaVirtualDelSistema::crear(descriptor(5));
  ASSERT_TRUE(cero);
  EXPECT_EQ(cero->id(), ningunaPantalla);
  EXPECT_FALSE(cero->aplicarAjustes(ajustes(800, 600, false)));
  // v, grande and cero: the object without an id counts as alive, the failed creation does not.
  EXPECT_EQ(Sim::virtualesVivas(), 3);
}

TEST_F(PantallasPrueba, RetardosDeLaPantallaVirtual) {
  // Three empty mode lists, a new mode that never takes effect, and no wait before the display is
  // online.
  RetardosDePantallas r;
  r.modosVacios = 3;
  r.modoEnVigor.reset();
  r.virtualEnLinea = 0ms;
  Sim::fijarRetardos(r);
  auto v = PantallaVirtualDelSistema::crear(descriptor(1));
  ASSERT_TRUE(v->aplicarAjustes(ajustes(1280, 720, false)));
  EXPECT_TRUE(Pantallas::estaEnLinea(v->id()));
  // Each query uses up one empty answer; the fourth gives the real list.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Pantallas::todosLosModos(v->id(), true)->empty());
  EXPECT_EQ(Pantallas::todosLosModos(v->id(), true)->size(), 1u);

  // New settings: the mode never takes effect.
  ASSERT_TRUE(v->aplicarAjustes(ajustes(1600, 900, false)));
  reloj.avanzar(10s);
  // Accepted settings do not prove the mode is in force: the width is still that of the first
  // settings.
  EXPECT_EQ(Pantallas::modoActual(v->id())->ancho, 1280u);

  // A test can make the system offer other modes.
  Sim::imponerModos(v->id(), std::vector<ModoDePantalla>{{800, 600, 800, 600, 60}});
  EXPECT_EQ(Pantallas::todosLosModos(v->id(), false), (std::vector<ModoDePantalla>{{800, 600, 800, 600, 60}}));

  // Now the display never comes online, although its settings are accepted.
  r.virtualEnLinea.reset();
  Sim::fijarRetardos(r);
  auto nunca = PantallaVirtualDelSistema::crear(descriptor(2));
  ASSERT_TRUE(nunca->aplicarAjustes(ajustes(1280, 720, false)));
  reloj.avanzar(60s);
  EXPECT_FALSE(Pantallas::estaEnLinea(nunca->id()));
}

TEST_F(PantallasPrueba, ContenidoQueSeDibujaYSusCambios) {
  std::mutex candado;
  std::vector<CambioDeContenido> cambios;
  // The observer refers to local variables, so it has to be removed before they go out of scope.
  const auto observador = ContenidoDePantallas::observar([&](const CambioDeContenido& c) {
    std::lock_guard bloqueo(candado);
    cambios.push_back(c);
  });
  const Rectangulo cuadro{100, 200, 10, 20};
  ASSERT_TRUE(ContenidoDePantallas::pintar(Sim::integrada, cuadro, 0xFFFF0000u));
  auto copia = ContenidoDePantallas::copia(Sim::integrada);
  ASSERT_TRUE(copia);
  // The picture is measured in pixels, 3024 × 1964, not in the 1512 × 982 points of the bounds.
  EXPECT_EQ(copia->ancho(), 3024);
  EXPECT_EQ(copia->alto(), 1964);
  auto pixel = [&](int x, int y) {
    // Rows are found through bytesPorFila, since a row may be longer than its pixels.
    return reinterpret_cast<const std::uint32_t*>(copia->direccion() + std::size_t(y) * copia->bytesPorFila())[x];
  };
  EXPECT_EQ(pixel(100, 200), 0xFFFF0000u);
  // Last pixel inside the rectangle: 100 + 10 - 1 and 200 + 20 - 1. The next column must be
  // untouched.
  EXPECT_EQ(pixel(109, 219), 0xFFFF0000u);
  EXPECT_NE(pixel(110, 219), 0xFFFF0000u);

  // A new mode: a picture of the new size, and a change of all of it.
  configurar([](ConfiguracionDePantallas* c) { Conf::configurarModo(c, Sim::integrada, {1147, 745, 2294, 1490, 60}); });
  reloj.avanzar(1s);
  EXPECT_EQ(ContenidoDePantallas::copia(Sim::integrada)->ancho(), 2294);

  const auto otra = Sim::agregar(monitor(9));
  Sim::quitar(otra);
  EXPECT_FALSE(ContenidoDePantallas::pintar(otra, cuadro, 0));
  ContenidoDePantallas::dejarDeObservar(observador);
  std::lock_guard bloqueo(candado);
  // One change each for the paint, the new mode and the removal; plugging a display in and the
  // refused paint add none.
  ASSERT_EQ(cambios.size(), 3u);
  EXPECT_EQ(cambios[0].zona, cuadro);
  // A change without a zone stands for the whole picture.
  EXPECT_EQ(cambios[1].zona, std::nullopt);
  EXPECT_FALSE(cambios[1].desaparecio);
  EXPECT_EQ(cambios[2].pantalla, otra);
  EXPECT_TRUE(cambios[2].desaparecio);
}

TEST_F(PantallasPrueba, ElArchivoDeEstadoGuardaLasFisicasEntreProcesos) {
  pruebas::CarpetaTemporal carpeta;
  const auto archivo = carpeta.ruta() / "pantallas.json";
  ::setenv(Sim::variableDelArchivo, archivo.c_str(), 1);
  // Restarted after the variable is set, so that the state is kept in the temporary file from here
  // on.
  Sim::reiniciar();  // as a new process would start
  const auto otra = Sim::agregar(monitor(7, "1111-2222"));
  auto virtual_ = PantallaVirtualDelSistema::crear(descriptor(1));
  virtual_->aplicarAjustes(ajustes(1280, 720, false));
  reloj.avanzar(1s);
  habilitar(Sim::integrada, false);
  // The physical display mirrors a virtual one, a link that cannot outlast the process.
  EXPECT_EQ(configurar([&](ConfiguracionDePantallas* c) { Conf::configurarEspejoDe(c, otra, virtual_->id()); }),
            errorCG::exito);
  reloj.avanzar(1s);

  // The process dies; the next one finds the physical displays as they were.
  Sim::reiniciar();
  EXPECT_TRUE(Sim::existe(Sim::integrada));
  // Being switched off is part of the saved state, so the restart does not bring the display back.
  EXPECT_FALSE(Pantallas::estaEnLinea(Sim::integrada));
  EXPECT_FALSE(Sim::habilitada(Sim::integrada));
  EXPECT_EQ(Pantallas::uuid(otra), "1111-2222");
  // The test still holds the object, so its id can be asked although the simulation has dropped
  // the display.
  EXPECT_FALSE(Sim::existe(virtual_->id()));              // virtual displays die with their process
  EXPECT_EQ(Pantallas::espejoDe(otra), ningunaPantalla);  // and so does their mirroring
  // The built-in one is off and the mirroring is over, which leaves this as the main display.
  EXPECT_EQ(Pantallas::principal(), otra);

  habilitar(Sim::integrada, true);
  // Lets the return finish before the restart, so that the display is saved as switched on.
  reloj.avanzar(1s);
  Sim::reiniciar();
  EXPECT_TRUE(Pantallas::estaActiva(Sim::integrada));

  // A file that cannot be read as such leaves the default machine.
  ASSERT_TRUE(escribirAtomicamente(archivo, "{\"pantallas\": [{\"id\": 0}]}"));
  // The text is well-formed JSON, but its display has id 0, and the whole file is set aside in
  // favour of the default machine.
  Sim::reiniciar();
  EXPECT_EQ(enLinea(), std::vector<IdDePantalla>{Sim::integrada});
  ::unsetenv(Sim::variableDelArchivo);
  // Released only after the restarts, so its destructor runs for a display that is already gone.
  virtual_.reset();
}

}  // namespace
}  // namespace zv::plataforma
