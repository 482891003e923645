/*
 * Checks virtual displays against a simulated system, with a clock the tests move by hand. A
 * display is created with a corrected size, rate and scale and a serial of its own; a later wait,
 * run on the main thread, sees it come online and puts the right mode in force, and mode changes
 * then act on the same object. The serials and the pool of free displays are static and shared, so
 * a display kept alive by one step changes what the next one gets. Log texts are compared word for
 * word, so rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/MaquinaDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using Sim = pl::SimulacionDePantallas;

class PantallaVirtualPrueba : public pruebas::PruebaDeMaquina {
 protected:
  // This body runs before the members and the base are destroyed, so displays still in the static
  // pool are released while the log sink and the test machine exist. Without it they would carry
  // their serials into the next test.
  ~PantallaVirtualPrueba() override { PantallaVirtual::libres().clear(); }

  // An operation of the main thread, awaited as far as the clock goes.
  template <class F>
  auto enPrincipal(F f, pl::Duracion espera = 0ms) {
    auto d = pruebas::lanzar(std::move(f), pl::hiloPrincipal());
    reloj.avanzar(espera);
    return d;
  }
  // The default of 6 s lies beyond the 5 s after which the wait gives up on a display that never
  // appears, so a result is ready to read in that case too.
  bool esperarEnLinea(const std::shared_ptr<PantallaVirtual>& v, pl::Duracion espera = 6s) {
    auto d = enPrincipal([v] { return v->esperarEnLinea(); }, espera);
    return d.valor();
  }
  // Each match adds 0 or 1, which lets a test demand exactly one line where contiene would also
  // accept repeats. The count covers everything since the sink was last emptied.
  int lineasQueEmpiezan(const std::string& prefijo) const {
    int n = 0;
    for (const auto& t : registro.textos()) n += t.starts_with(prefijo);
    return n;
  }
  // Adds the display straight to the simulation, without going through crear, so its serial counts
  // as seen in the system but is not among this copy's reserved ones.
  static void otraCopia(std::uint32_t serie) {
    pl::DescripcionDePantalla d;
    d.fabricante = PantallaVirtual::fabricante;
    d.serie = serie;
    Sim::agregar(d);
  }

  pl::SumideroDeRegistro registro;
};

TEST_F(PantallaVirtualPrueba, Construccion) {
  struct Caso {
    std::int64_t factor, cuadros, escala;
    pl::Tamano pedidos;
    pl::Tamano pixeles;
    std::int64_t cuadrosEnVigor, escalaEnVigor, tope;
    bool retina;
  };
  // The inputs are corrected before use: 1921×1081 is cut to the even 1920×1080 and 100×100 is
  // raised to 488×488. A rate of 24 becomes 30, and the scales 50 and 450 are brought to 100 and
  // 400. The tope stays at 3840 until a side needs more, as 5120 does, and the factors 2 and 3
  // both give Retina.
  const Caso casos[] = {
      {1, 60, 100, {100, 100}, {488, 488}, 60, 100, 3840, false},
      {1, 60, 100, {1921, 1081}, {1920, 1080}, 60, 100, 3840, false},
      {2, 60, 100, {5120, 2880}, {5120, 2880}, 60, 100, 5120, true},
      {3, 24, 50, {2000, 1000}, {2000, 1000}, 30, 100, 3840, true},
      {1, 30, 450, {3840, 2160}, {3840, 2160}, 30, 400, 3840, false},
  };
  for (const auto& c : casos) {
    auto v = PantallaVirtual::crear(c.factor, c.cuadros, c.escala, c.pedidos);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->pixeles(), c.pixeles);
    EXPECT_EQ(v->cuadrosPorSegundo(), c.cuadrosEnVigor);
    EXPECT_EQ(v->escalaDelEscritorio(), c.escalaEnVigor);
    EXPECT_EQ(v->tope(), c.tope);
    EXPECT_EQ(v->retina(), c.retina);
    // Creating a display does not note its identifier; that happens once the wait has seen it
    // online.
    EXPECT_FALSE(v->identificadorAnotado());
    // The expected mode comes from the class's own helper, so this loop checks that crear passes
    // that result on to the system. The helper's numbers are pinned separately in AyudasDeTamano.
    const auto [mw, mh] = PantallaVirtual::tamanoDelModo(c.retina, c.escalaEnVigor, c.pixeles);
    const auto ajustes = Sim::ajustesDe(v->id());
    ASSERT_TRUE(ajustes);
    EXPECT_EQ(*ajustes,
              (pl::AjustesDePantallaVirtual{c.retina ? 1u : 0u, 0, {{mw, mh, static_cast<double>(c.cuadrosEnVigor)}}}));
  }

  auto v = PantallaVirtual::crear(1, 60, 100, {1920, 1080});
  const auto d = Sim::descriptorDe(v->id());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->nombre, "ZV Vesk");
  EXPECT_EQ(d->maxPixelesDeAncho, 3840u);
  EXPECT_EQ(d->maxPixelesDeAlto, 3840u);
  // For a tope of 3840 this is about 447.4 mm. Height equals width because the descriptor
  // describes the square of the tope, not the 1920×1080 mode.
  EXPECT_DOUBLE_EQ(d->tamanoEnMilimetros.ancho, 3840 * 25.4 / 218);
  EXPECT_EQ(d->tamanoEnMilimetros.alto, d->tamanoEnMilimetros.ancho);
  EXPECT_EQ(d->primarioRojo, (pl::Punto{0.64, 0.33}));
  EXPECT_EQ(d->primarioVerde, (pl::Punto{0.30, 0.60}));
  EXPECT_EQ(d->primarioAzul, (pl::Punto{0.15, 0.06}));
  EXPECT_EQ(d->puntoBlanco, (pl::Punto{0.3127, 0.3290}));
  EXPECT_EQ(d->fabricante, 0x5A56u);
  EXPECT_EQ(d->producto, 1u);
  EXPECT_EQ(d->serie, v->serie());
  EXPECT_EQ(d->numeroDeSerie, v->serie());
  EXPECT_TRUE(registro.contiene("Pantalla virtual " + std::to_string(v->id()) + " (serie " +
                                std::to_string(v->serie()) +
                                ", tope 3840) de 1920×1080 a 60 Hz, Retina false, escala del escritorio 100 %"));
}

TEST_F(PantallaVirtualPrueba, SeriesDelUnoAlOcho) {
  otraCopia(2);  // displays of another running copy
  otraCopia(5);
  std::vector<std::shared_ptr<PantallaVirtual>> vivas;
  for (int i = 0; i < 6; ++i) vivas.push_back(PantallaVirtual::crear(1, 60, 100, {1920, 1080}));
  std::vector<std::uint32_t> series;
  // A creation that failed would show as serial 0 in the comparison below instead of dereferencing
  // null.
  for (const auto& v : vivas) series.push_back(v ? v->serie() : 0);
  EXPECT_EQ(series, (std::vector<std::uint32_t>{1, 3, 4, 6, 7, 8}));
  EXPECT_EQ(PantallaVirtual::seriesEnUso(), (std::set<std::uint32_t>{2, 5}));  // this copy's are not online yet
  // Six serials held here plus the two seen in the system use up all eight, so crear returns null
  // and logs why.
  EXPECT_FALSE(PantallaVirtual::crear(1, 60, 100, {1920, 1080}));
  EXPECT_TRUE(registro.contiene("No hay serie libre para otra pantalla virtual (8 en uso o en macOS)"));

  // Releasing gives the serial back; the lowest free goes first.
  vivas[3].reset();
  // Serial 6 was released first and 3 second. Getting 3 next shows that the choice goes by number;
  // the display made in the expectation is a temporary and gives 3 back at once.
  vivas[1].reset();
  EXPECT_EQ(PantallaVirtual::crear(1, 60, 100, {1920, 1080})->serie(), 3u);

  // A display the system does not make, or whose first mode it refuses,
  // gives its serial back too.
  vivas.clear();
  // Each injected failure has to be used up by the creation right after it, otherwise the last
  // creation of this test would fail as well.
  Sim::fallar(pl::PasoDePantallas::crearVirtual);
  EXPECT_FALSE(PantallaVirtual::crear(1, 60, 100, {1920, 1080}));
  EXPECT_TRUE(registro.contiene("macOS no creó la pantalla virtual de tope 3840×3840"));
  Sim::fallar(pl::PasoDePantallas::idVirtualCero);
  EXPECT_FALSE(PantallaVirtual::crear(1, 60, 100, {1920, 1080}));
  Sim::fallar(pl::PasoDePantallas::aplicarAjustes);
  EXPECT_FALSE(PantallaVirtual::crear(1, 60, 100, {1920, 1080}));
  EXPECT_TRUE(registro.contiene("La pantalla virtual no aceptó el modo de 1920×1080 a 60 Hz"));
  EXPECT_EQ(Sim::virtualesVivas(), 0);
  // The displays of the other copy are still in the system here, yet the reserved set is empty: it
  // holds this copy's serials only. A failure path that kept its serial would show up here.
  EXPECT_TRUE(PantallaVirtual::seriesReservadas().leer().empty());
  EXPECT_EQ(PantallaVirtual::crear(1, 60, 100, {1920, 1080})->serie(), 1u);
}

TEST_F(PantallaVirtualPrueba, CambiarModo) {
  // Starts at 30 Hz so that the request for 24 below, raised to 30, counts as no change.
  // cambiarModo answers 0 for the same mode, 1 for a new one in force and 2 for a refusal.
  auto v = PantallaVirtual::crear(1, 30, 100, {1920, 1080});
  const auto id = std::to_string(v->id());
  registro.vaciar();
  EXPECT_EQ(v->cambiarModo(1, 24, 100, {1921, 1081}), 0);  // the same, once made even and raised
  EXPECT_TRUE(registro.textos().empty());
  EXPECT_EQ(v->cambiarModo(1, 60, 100, {1920, 1080}), 1);
  EXPECT_TRUE(registro.contiene("Pantalla virtual " + id +
                                " con modo nuevo: 1920×1080 a 60 Hz, Retina false, escala del escritorio 100 %"));
  EXPECT_EQ(v->cuadrosPorSegundo(), 60);
  EXPECT_EQ(Sim::ajustesDe(v->id())->modos[0].frecuencia, 60);

  registro.vaciar();
  // The tope is fixed at creation, here 3840, so a side of 3842 can't be taken by this display.
  // This refusal logs nothing, unlike one that comes from the system.
  EXPECT_EQ(v->cambiarModo(1, 60, 100, {3842, 1000}), 2);  // past its tope
  EXPECT_TRUE(registro.textos().empty());
  Sim::fallar(pl::PasoDePantallas::aplicarAjustes);
  EXPECT_EQ(v->cambiarModo(2, 60, 100, {2560, 1440}), 2);
  EXPECT_TRUE(registro.contiene("La pantalla virtual " + id + " no aceptó el modo de 2560×1440 a 60 Hz, Retina true"));
  // A refused mode must leave size, Retina and the system's settings as they were, so the object
  // never describes a mode that is not in force.
  EXPECT_EQ(v->pixeles(), (pl::Tamano{1920, 1080}));
  EXPECT_FALSE(v->retina());
  EXPECT_EQ(Sim::ajustesDe(v->id())->hiDPI, 0u);
}

// Past 8192 pixels a side or 40 million in all a display would take
// gigabytes: refused like a mode the system refuses, with its own line.
TEST_F(PantallaVirtualPrueba, UnTamanoDemasiadoGrandeSeRechaza) {
  struct Caso {
    pl::Tamano pixeles;
    bool aceptado;
  };
  const Caso casos[] = {
      {{8192, 4882}, true},    // 39 993 344 pixels
      {{8193, 4000}, true},    // made even: 8192
      {{8194, 488}, false},    // a side above 8192
      {{8000, 5002}, false},   // 40 016 000 pixels
      {{8192, 8192}, false},
      {{16384, 16384}, false},
      {{4294967295.0, 4294967295.0}, false},
  };
  for (const auto& c : casos) {
    // The limits are applied to the size after it is made even, and the log names that size. So
    // 8193×4000 is judged as 8192×4000, which is 32 768 000 pixels, and passes.
    const auto par = PantallaVirtual::tamanoPar(c.pixeles);
    const auto texto = std::to_string(std::int64_t(par.ancho)) + "×" + std::to_string(std::int64_t(par.alto));
    SCOPED_TRACE(texto);
    registro.vaciar();
    auto v = PantallaVirtual::crear(2, 60, 100, c.pixeles);
    EXPECT_EQ(bool(v), c.aceptado);
    EXPECT_EQ(registro.contiene("No se arma una pantalla virtual de " + texto +
                                ": pasa de 8192 pixeles por lado o de 40000000 en total"),
              !c.aceptado);
    EXPECT_EQ(lineasQueEmpiezan("Pantalla virtual "), c.aceptado ? 1 : 0);
    v.reset();

    // One whose tope would take the size refuses the mode the same way.
    auto grande = PantallaVirtual::crear(1, 60, 100, {8192, 488});
    ASSERT_TRUE(grande);
    registro.vaciar();
    const int r = grande->cambiarModo(1, 60, 100, c.pixeles);
    // Two refusals are told apart here. 8000×5002 fits the tope of 8192 but exceeds the total, so
    // it gets the line; 8194×488 is past the tope and is refused silently.
    const bool dentroDelTope = std::max(par.ancho, par.alto) <= 8192;
    EXPECT_EQ(r, c.aceptado ? 1 : 2);
    EXPECT_EQ(registro.contiene("La pantalla virtual " + std::to_string(grande->id()) + " no toma el modo de " +
                                texto + ": pasa de 8192 pixeles por lado o de 40000000 en total"),
              !c.aceptado && dentroDelTope);
    EXPECT_EQ(grande->pixeles(), c.aceptado ? par : (pl::Tamano{8192, 488}));
  }
  EXPECT_EQ(Sim::virtualesVivas(), 0);
  EXPECT_TRUE(PantallaVirtual::seriesReservadas().leer().empty());
}

TEST_F(PantallaVirtualPrueba, EsperaEnLineaYEleccionDelModo) {
  // With Retina at scale 100 these pixels make a mode of 960×540 points.
  auto v = PantallaVirtual::crear(2, 60, 100, {1920, 1080});
  const auto id = std::to_string(v->id());
  auto d = enPrincipal([v] { return v->esperarEnLinea(); }, 199ms);
  EXPECT_FALSE(d.terminado());
  reloj.avanzar(1ms);
  ASSERT_TRUE(d.terminado());
  EXPECT_TRUE(d.valor());
  EXPECT_TRUE(v->identificadorAnotado());
  EXPECT_EQ(lineasQueEmpiezan("Pantalla virtual " + id + " en línea: serie 1, " + *pl::Pantallas::uuid(v->id())), 1);
  // In its mode already: nothing configured.
  EXPECT_TRUE(Sim::configuraciones().empty());

  // Once per life, also through the pool.
  PantallaVirtual::libres().push_back(v);
  auto tomada = PantallaVirtual::libres().front();
  PantallaVirtual::libres().clear();
  // At scale 150 the points are 1920 / 2 / 1.5 = 640 by 1080 / 2 / 1.5 = 360, and at two pixels
  // per point the mode has 1280×720 pixels, fewer than the 1920×1080 asked for.
  EXPECT_EQ(tomada->cambiarModo(2, 60, 150, {1920, 1080}), 1);
  EXPECT_TRUE(esperarEnLinea(tomada));
  EXPECT_EQ(lineasQueEmpiezan("Pantalla virtual " + id + " en línea"), 1);
  // Scale 150: the mode with the right points is taken, whatever its
  // pixels, and configured for the session.
  const auto regs = Sim::configuraciones();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].alcance, pl::AlcanceDeConfiguracion::sesion);
  EXPECT_EQ(regs[0].pasos, (std::vector<pl::PasoDeConfiguracion>{pl::PasoDeModo{v->id(), {640, 360, 1280, 720, 60}}}));
  EXPECT_EQ(lineasQueEmpiezan("Pantalla virtual " + id + " puesta en 640×360 puntos, 1280×720 pixeles: 0"), 1);

  // A mode the system does not offer: the error with the list, still true.
  EXPECT_EQ(v->cambiarModo(1, 60, 100, {1600, 900}), 1);
  // Neither imposed mode has 1600×900 points. In the logged list each entry is the size in points
  // followed by the width in pixels, so 1024×768/2048 is a Retina mode.
  Sim::imponerModos(v->id(), std::vector<pl::ModoDePantalla>{{800, 600, 800, 600, 60}, {1024, 768, 2048, 1536, 60}});
  EXPECT_TRUE(esperarEnLinea(v));
  EXPECT_TRUE(registro.contiene("La pantalla virtual " + id +
                                " no ofrece el modo de 1600×900 puntos: [\"800×600/800\", \"1024×768/2048\"]"));
  // From here the system never puts a new mode in force.
  pl::RetardosDePantallas r;
  r.modoEnVigor.reset();
  Sim::fijarRetardos(r);
  Sim::imponerModos(v->id(), std::vector<pl::ModoDePantalla>{});
  EXPECT_EQ(v->cambiarModo(1, 60, 100, {1280, 720}), 1);
  auto vacia = enPrincipal([v] { return v->esperarEnLinea(); }, 999ms);
  EXPECT_FALSE(vacia.terminado());  // 20 empty fetches, 0.05 s apart
  reloj.avanzar(1ms);
  EXPECT_TRUE(vacia.valor());
  EXPECT_TRUE(registro.contiene("La pantalla virtual " + id + " no ofrece el modo de 1280×720 puntos: []"));
  // No value lifts the imposed list, which differs from the empty list above that offers no modes
  // at all. Without this the next step would fail for lack of a mode rather than by timing out.
  Sim::imponerModos(v->id(), std::nullopt);

  // A mode that never takes effect: the error after 2 s, still true.
  EXPECT_EQ(v->cambiarModo(1, 60, 100, {1024, 768}), 1);
  auto lenta = enPrincipal([v] { return v->esperarEnLinea(); }, 1999ms);
  EXPECT_FALSE(lenta.terminado());
  reloj.avanzar(1ms);
  EXPECT_TRUE(lenta.valor());
  EXPECT_TRUE(registro.contiene("La pantalla virtual " + id + " no quedó en 1024×768 puntos en 2 s"));
}

TEST_F(PantallaVirtualPrueba, LaQueNuncaLlegaYLaQueNoSeVeEntreLasPrimeras16) {
  pl::RetardosDePantallas r;
  r.virtualEnLinea.reset();
  Sim::fijarRetardos(r);
  auto nunca = PantallaVirtual::crear(1, 60, 100, {1920, 1080});
  auto d = enPrincipal([nunca] { return nunca->esperarEnLinea(); }, 4999ms);
  EXPECT_FALSE(d.terminado());
  reloj.avanzar(1ms);
  ASSERT_TRUE(d.terminado());
  EXPECT_FALSE(d.valor());
  EXPECT_FALSE(nunca->identificadorAnotado());

  // Online, but 17th in the list: the wait does not see it.
  Sim::fijarRetardos({});
  for (int i = 0; i < 16; ++i) Sim::agregar({});
  auto lejos = PantallaVirtual::crear(1, 60, 100, {1920, 1080});
  EXPECT_FALSE(esperarEnLinea(lejos));
  // The display really is online, so a false result from the wait does not prove that the system
  // lacks it.
  EXPECT_TRUE(pl::Pantallas::estaEnLinea(lejos->id()));
}

TEST_F(PantallaVirtualPrueba, ALaDerechaDeLasDemas) {
  auto v = PantallaVirtual::crear(1, 60, 100, {1920, 1080});
  ASSERT_TRUE(esperarEnLinea(v));
  pl::DescripcionDePantalla ancha;
  ancha.modo = {2560, 1440, 2560, 1440, 60};
  const auto monitor = Sim::agregar(ancha);  // lands right of the virtual display
  // The wide monitor's right edge is where the virtual display must start. Before the move it sits
  // to the left of that monitor, so the check can't pass by chance.
  const double x = pl::Pantallas::limites(monitor).maxX();
  auto d = enPrincipal([v]() -> pl::Asincrono<void> {
    v->ponerALaDerecha();
    co_return;
  });
  reloj.asentar();
  d.valor();
  EXPECT_EQ(pl::Pantallas::limites(v->id()), (pl::Rectangulo{x, 0, 1920, 1080}));
  EXPECT_TRUE(registro.contiene("Pantalla virtual " + std::to_string(v->id()) + " a la derecha, en x " +
                                std::to_string(static_cast<int>(x)) + ": 0"));
  EXPECT_EQ(Sim::configuraciones().back().alcance, pl::AlcanceDeConfiguracion::sesion);
}

TEST(PantallaVirtual, AyudasDeTamano) {
  EXPECT_EQ(PantallaVirtual::tamanoPar({100, 100}), (pl::Tamano{488, 488}));
  EXPECT_EQ(PantallaVirtual::tamanoPar({1921.9, 1081.2}), (pl::Tamano{1920, 1080}));
  // Negative and NaN sizes end at the minimum of 488, and oversized ones at 4294967294, the
  // largest even number that fits in 32 bits.
  EXPECT_EQ(PantallaVirtual::tamanoPar({-5, std::nan("")}), (pl::Tamano{488, 488}));
  EXPECT_EQ(PantallaVirtual::tamanoPar({1e300, 4294967295.0}), (pl::Tamano{4294967294, 4294967294}));
  EXPECT_EQ(PantallaVirtual::tamanoDelModo(true, 100, {1920, 1080}), std::make_pair(960u, 540u));
  EXPECT_EQ(PantallaVirtual::tamanoDelModo(false, 100, {1920, 1080}), std::make_pair(1920u, 1080u));

  pl::SumideroDeRegistro registro;
  // Scale 200 would leave 480×270 points. The fallback goes straight to 100, even though 150 is
  // accepted for this same size in the mode test above.
  EXPECT_EQ(PantallaVirtual::escalaQueCabe(200, true, {1920, 1080}), 100);
  EXPECT_TRUE(registro.contiene("La escala del escritorio de 200 % no cabe en 1920×1080 pixeles: se usa 100 %"));
  registro.vaciar();
  EXPECT_EQ(PantallaVirtual::escalaQueCabe(50, false, {1920, 1080}), 100);  // 50 is 100 within range: no line
  EXPECT_EQ(PantallaVirtual::escalaQueCabe(125, false, {3840, 2160}), 125);
  EXPECT_TRUE(registro.textos().empty());
}

}  // namespace
}  // namespace zv
