/*
 * Checks how VigiaDelFoco reads the focused text field and when it sends a reading, against a
 * simulated accessibility tree and a virtual clock. The fixture plants one focused field in the
 * tree; a test changes its attributes, then either takes a reading directly with leer() or starts
 * the watcher, advances the clock and looks at what the recorder caught. Frames and carets are
 * expected relative to the captured screen's origin. The tree and the permissions are static
 * state, so they are reset both before and after a test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "Anfitrion/Vigias/Grabadora.h"
#include "Anfitrion/Vigias/VigiaDelFoco.h"
#include "Plataforma/Accesibilidad/ElementosDeAccesibilidad.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Servicios/Permisos.h"

namespace pl = zv::plataforma;
using pl::ErrorAX;
using zv::CampoDeTexto;
using zv::Mensaje;
using zv::RectanguloEnPuntos;
using zv::VigiaDelFoco;
using Tipo = zv::CampoDeTexto::Tipo;
using namespace std::chrono_literals;

namespace {

constexpr int pidDelEditor = 700;
const pl::Rectangulo pantalla(100, 50, 800, 600);

class VigiaDelFocoPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    reiniciar();
    campo_ = pl::ArbolDeAccesibilidad::agregarElemento(pidDelEditor);
    hacerCampo(campo_, "AXTextField", std::nullopt, true, true);
    pl::ArbolDeAccesibilidad::fijarValor(campo_, "AXPosition", pl::ValorAX{pl::Punto{150, 100}});
    pl::ArbolDeAccesibilidad::fijarValor(campo_, "AXSize", pl::ValorAX{pl::Tamano{200, 30}});
    fijarRango(3, 0);
    // Characters 10 points wide from x = 160; the empty range has no height.
    fijarLimites([](std::int64_t u, std::int64_t l) -> std::optional<pl::Rectangulo> {
      if (u > 20) return std::nullopt;
      // With the caret at 3 the empty range yields 190,105 with neither width nor height, which
      // must not be taken for a caret. The watcher falls back to the character before it, range
      // 2,1, at x 180 and 10 wide. Its right edge is 190, which becomes 90 once the screen's 100
      // is subtracted.
      return pl::Rectangulo(160 + 10.0 * u, 105, 10.0 * l, l > 0 ? 20 : 0);
    });
    pl::ArbolDeAccesibilidad::fijarFoco(campo_);
    // The callbacks capture the fixture and are consulted while a test changes the values, hence
    // the lock in marco() and the atomic activo_.
    vigia_ = std::make_shared<VigiaDelFoco>([this] { return marco(); }, [this] { return activo_.load(); },
                                            grabadora_.enviar());
  }
  void TearDown() override {
    // Stopping comes first so that no new tick starts, then the clock settles, and only then is
    // the watcher released: its callbacks still read members of this fixture.
    vigia_->detener();
    reloj_.asentar();
    vigia_.reset();
    reiniciar();
  }
  static void reiniciar() {
    pl::Permisos::reiniciar();
    pl::ArbolDeAccesibilidad::reiniciar();
  }
  // Role and subrole are removed first because the table test reuses one element; an absent
  // argument then leaves the attribute absent instead of keeping the previous case's value. For
  // the selected range just the settable flag is touched here.
  static void hacerCampo(const pl::ElementoAX& e, std::optional<std::string> rol, std::optional<std::string> subrol,
                         bool valorFijable, bool rangoFijable) {
    pl::ArbolDeAccesibilidad::quitarAtributo(e, "AXRole");
    pl::ArbolDeAccesibilidad::quitarAtributo(e, "AXSubrole");
    if (rol) pl::ArbolDeAccesibilidad::fijarValor(e, "AXRole", pl::ValorAX{*rol});
    if (subrol) pl::ArbolDeAccesibilidad::fijarValor(e, "AXSubrole", pl::ValorAX{*subrol});
    pl::ArbolDeAccesibilidad::fijarValor(e, "AXValue", pl::ValorAX{std::string("hola")}, valorFijable);
    pl::ArbolDeAccesibilidad::fijarFijable(e, "AXSelectedTextRange", rangoFijable);
  }
  void fijarRango(std::int64_t ubicacion, std::int64_t largo) {
    pl::ArbolDeAccesibilidad::fijarValor(campo_, "AXSelectedTextRange", pl::ValorAX{pl::RangoAX{ubicacion, largo}},
                                         true);
  }
  // The function is copied into the handler, so it may outlive the caller's scope. An absent
  // rectangle turns into the error sinValor, a parameter that is not a range into argumentoIlegal.
  void fijarLimites(std::function<std::optional<pl::Rectangulo>(std::int64_t, std::int64_t)> f) {
    pl::ArbolDeAccesibilidad::fijarParametrizado(campo_, "AXBoundsForRange",
                                                 [f](const pl::ValorAX& p) -> std::expected<pl::ValorAX, ErrorAX> {
                                                   const auto* r = p.como<pl::RangoAX>();
                                                   if (!r) return std::unexpected(ErrorAX::argumentoIlegal);
                                                   auto rect = f(r->ubicacion, r->largo);
                                                   if (!rect) return std::unexpected(ErrorAX::sinValor);
                                                   return pl::ValorAX{*rect};
                                                 });
  }
  std::optional<pl::Rectangulo> marco() {
    std::lock_guard bloqueo(candado_);
    return marco_;
  }
  void fijarMarco(std::optional<pl::Rectangulo> m) {
    std::lock_guard bloqueo(candado_);
    marco_ = m;
  }
  // Takes one reading on the watcher's own queue and hands it back. The screen is an argument, so
  // the watcher need not be started.
  CampoDeTexto leer(const pl::Rectangulo& s = pantalla) {
    return vigia_->cola().sync([&] { return vigia_->leerCampoDeTexto(s); });
  }
  std::vector<CampoDeTexto> enviados() const {
    std::vector<CampoDeTexto> r;
    for (const auto& m : grabadora_.de<Mensaje::CampoDeTexto>()) r.push_back(m.campo);
    return r;
  }

  zv::pruebas::Grabadora grabadora_;
  pl::RelojVirtual reloj_;
  std::mutex candado_;
  std::optional<pl::Rectangulo> marco_ = pantalla;
  std::atomic<bool> activo_{true};
  pl::ElementoAX campo_;
  std::shared_ptr<VigiaDelFoco> vigia_;
};

TEST_F(VigiaDelFocoPrueba, QueEsUnCampoDeTexto) {
  struct Caso {
    std::optional<std::string> rol, subrol;
    bool valor, rango;
    Tipo tipo;
  };
  // A text role or the search subrole needs just one of the two attributes to be settable.
  // Elsewhere one is too little, as the button shows, but both are enough, as with the web area
  // and the element without a role. The secure subrole decides even with nothing settable.
  const Caso casos[] = {
      {"AXTextField", std::nullopt, true, false, Tipo::texto},
      {"AXTextArea", std::nullopt, false, true, Tipo::texto},
      {"AXComboBox", std::nullopt, true, true, Tipo::texto},
      {"AXTextField", std::nullopt, false, false, Tipo::ninguno},
      {"AXGroup", "AXSearchField", false, true, Tipo::texto},
      {"AXTextField", "AXSecureTextField", false, false, Tipo::seguro},
      {"AXButton", std::nullopt, true, false, Tipo::ninguno},
      {"AXWebArea", std::nullopt, true, true, Tipo::texto},  // no text role, both settable
      {std::nullopt, std::nullopt, true, true, Tipo::texto},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rol.value_or("-") + " " + c.subrol.value_or("-") + " " + std::to_string(c.valor) +
                 std::to_string(c.rango));
    hacerCampo(campo_, c.rol, c.subrol, c.valor, c.rango);
    const auto leido = leer();
    EXPECT_EQ(leido.tipo, c.tipo);
    EXPECT_EQ(leido.pantallaAncho, 800.0f);
    EXPECT_EQ(leido.pantallaAlto, 600.0f);
    if (c.tipo == Tipo::ninguno) {
      EXPECT_FALSE(leido.marco);
      EXPECT_FALSE(leido.cursor);
    } else {
      EXPECT_EQ(leido.marco, (RectanguloEnPuntos{50, 50, 200, 30}));
      EXPECT_EQ(leido.cursor.has_value(), c.tipo == Tipo::texto);  // never the caret of a password
    }
  }
  // Settable answers that fail count as not settable.
  hacerCampo(campo_, "AXTextField", std::nullopt, true, false);
  // The value is the sole settable attribute at this point, so its failure alone must turn texto
  // into ninguno.
  pl::ArbolDeAccesibilidad::fijarError(campo_, "AXValue", ErrorAX::fallo);
  EXPECT_EQ(leer().tipo, Tipo::ninguno);
  // Nothing focused, or a focus of another kind.
  pl::ArbolDeAccesibilidad::fijarFoco(std::nullopt);
  EXPECT_EQ(leer(), CampoDeTexto::ninguno(800, 600));
}

TEST_F(VigiaDelFocoPrueba, DondeQuedaElCursor) {
  using Limites = std::map<std::pair<std::int64_t, std::int64_t>, pl::Rectangulo>;
  struct Caso {
    const char* nombre;
    pl::RangoAX rango;
    Limites limites;
    std::optional<RectanguloEnPuntos> cursor;
  };
  // The caret is sought at the end of the range, location plus length: first by the bounds of the
  // empty range there, then by the right edge of the character before, and at position 0 by the
  // left edge of the first character. For 1,4 the end is 5, so 5,0 answers with x 210 and the
  // caret lands at 110. A negative location gives no caret although the first character has
  // bounds, and the largest 64-bit location plus 1 has no representable end.
  const Caso casos[] = {
      {"rango vacío con límites", {3, 0}, {{{3, 0}, {190, 105, 1, 20}}}, RectanguloEnPuntos{90, 55, 1, 20}},
      {"al final: borde derecho del anterior",
       {3, 0},
       {{{2, 1}, {180, 105, 10, 20}}},
       RectanguloEnPuntos{90, 55, 0, 20}},
      {"campo vacío: borde izquierdo del primero",
       {0, 0},
       {{{0, 1}, {160, 105, 10, 20}}},
       RectanguloEnPuntos{60, 55, 0, 20}},
      {"campo vacío sin límites", {0, 0}, {}, std::nullopt},
      {"selección: al final", {1, 4}, {{{5, 0}, {210, 105, 1, 20}}}, RectanguloEnPuntos{110, 55, 1, 20}},
      {"límites infinitos no cuentan",
       {3, 0},
       {{{3, 0}, {INFINITY, 105, 1, 20}}, {{2, 1}, {180, 105, 10, 20}}},
       RectanguloEnPuntos{90, 55, 0, 20}},
      {"ubicación negativa", {-1, 0}, {{{0, 1}, {160, 105, 10, 20}}}, std::nullopt},
      {"fin que desborda", {std::numeric_limits<std::int64_t>::max(), 1}, {}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fijarRango(c.rango.ubicacion, c.rango.largo);
    // A pair missing from the map answers with no value, so a case lists just the queries that
    // succeed and thereby pins down which fallback was used.
    fijarLimites([l = c.limites](std::int64_t u, std::int64_t n) -> std::optional<pl::Rectangulo> {
      auto it = l.find({u, n});
      return it == l.end() ? std::nullopt : std::optional(it->second);
    });
    const auto leido = leer();
    EXPECT_EQ(leido.tipo, Tipo::texto);
    EXPECT_EQ(leido.cursor, c.cursor);
  }
}

TEST_F(VigiaDelFocoPrueba, RectangulosEnLaPantallaCapturada) {
  struct Caso {
    const char* nombre;
    pl::Rectangulo marcoDelCampo;
    std::optional<RectanguloEnPuntos> esperado;
  };
  // The origin is subtracted before rounding, and halves go away from zero: 150.5 - 100 = 50.5
  // becomes 51, and 99.5 - 100 = -0.5 becomes -1. A zero width is accepted inside the screen, but
  // the right edge is exclusive: 100 + 800 = 900 is already outside. An infinite size is kept,
  // while an origin that is not a number leaves no frame.
  const Caso casos[] = {
      {"en otra pantalla", {-900, 100, 200, 30}, std::nullopt},
      {"medios puntos lejos del cero", {150.5, 100.5, 199.5, 30.5}, RectanguloEnPuntos{51, 51, 200, 31}},
      {"medios puntos negativos", {99.5, 49.5, 100, 20}, RectanguloEnPuntos{-1, -1, 100, 20}},
      {"ancho cero dentro", {300, 200, 0, 20}, RectanguloEnPuntos{200, 150, 0, 20}},
      {"ancho cero en el borde derecho", {900, 200, 0, 20}, std::nullopt},
      {"tamaño infinito", {150, 100, INFINITY, 30}, RectanguloEnPuntos{50, 50, std::numeric_limits<float>::infinity(), 30}},
      {"origen no numérico", {std::nan(""), 100, 200, 30}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    pl::ArbolDeAccesibilidad::fijarValor(campo_, "AXPosition", pl::ValorAX{c.marcoDelCampo.origen()});
    pl::ArbolDeAccesibilidad::fijarValor(campo_, "AXSize",
                                         pl::ValorAX{pl::Tamano{c.marcoDelCampo.ancho, c.marcoDelCampo.alto}});
    const auto leido = leer();
    EXPECT_EQ(leido.tipo, Tipo::texto);
    EXPECT_EQ(leido.marco, c.esperado);
  }
  // A field on another display keeps its kind but loses frame and caret.
  pl::ArbolDeAccesibilidad::fijarValor(campo_, "AXPosition", pl::ValorAX{pl::Punto{-900, 100}});
  fijarLimites([](std::int64_t u, std::int64_t l) { return std::optional(pl::Rectangulo(-890 + u, 105, l, 20)); });
  const auto lejos = leer();
  EXPECT_EQ(lejos.tipo, Tipo::texto);
  EXPECT_FALSE(lejos.marco);
  EXPECT_FALSE(lejos.cursor);
  // Without its frame the reading still has its caret.
  pl::ArbolDeAccesibilidad::fijarValor(campo_, "AXSize", pl::ValorAX{std::string("no es un tamaño")});
  // The position is still on the other display, yet the caret is judged by its own bounds and not
  // by the field's: 200 - 100 = 100 is reported.
  fijarLimites([](std::int64_t, std::int64_t) { return std::optional(pl::Rectangulo(200, 105, 1, 20)); });
  const auto sinMarco = leer();
  EXPECT_FALSE(sinMarco.marco);
  EXPECT_EQ(sinMarco.cursor, (RectanguloEnPuntos{100, 55, 1, 20}));
}

TEST_F(VigiaDelFocoPrueba, CadaTicMandaSoloLosCambios) {
  vigia_->iniciar();
  vigia_->iniciar();
  reloj_.asentar();
  reloj_.avanzar(0ms);
  ASSERT_EQ(enviados().size(), 1u);  // the first tick at once
  EXPECT_EQ(enviados()[0].tipo, Tipo::texto);
  EXPECT_EQ(enviados()[0].cursor, (RectanguloEnPuntos{90, 55, 0, 20}));
  EXPECT_EQ(pl::ArbolDeAccesibilidad::tiempoDeEspera(pl::elementoDelSistema()), 0.25f);

  // Emptied so that the count below leaves out the first tick. At one reading per 100 ms, 300 ms
  // make three focus queries; a second timer from the repeated start would make six.
  pl::ArbolDeAccesibilidad::vaciarLlamadas();
  reloj_.avanzar(300ms);
  EXPECT_EQ(enviados().size(), 1u);  // unchanged
  std::size_t focos = 0;
  for (const auto& l : pl::ArbolDeAccesibilidad::llamadas()) {
    focos += l.nombre == "AXFocusedUIElement";
    EXPECT_FALSE(l.enHiloPrincipal);
  }
  EXPECT_EQ(focos, 3u);  // one timer, however often started

  fijarRango(4, 0);  // typing moves the caret
  reloj_.avanzar(100ms);
  ASSERT_EQ(enviados().size(), 2u);
  EXPECT_EQ(enviados()[1].cursor, (RectanguloEnPuntos{100, 55, 0, 20}));

  // Paused: nothing read or sent; what was last sent is kept.
  activo_ = false;
  fijarRango(5, 0);
  reloj_.avanzar(300ms);
  // The caret is back at 4 before the pause ends, so the next reading equals the last one sent.
  // Had the pause cleared that memory, a third message would appear.
  fijarRango(4, 0);
  activo_ = true;
  reloj_.avanzar(100ms);
  EXPECT_EQ(enviados().size(), 2u);
  activo_ = false;
  fijarRango(6, 0);
  activo_ = true;
  reloj_.avanzar(100ms);
  EXPECT_EQ(enviados().size(), 3u);

  // No capture: nothing.
  fijarMarco(std::nullopt);
  fijarRango(7, 0);
  reloj_.avanzar(200ms);
  // A screen without width counts as no capture either. The move to 7 is not lost: once the frame
  // is back, the next tick finds a reading that differs from the last one sent.
  fijarMarco(pl::Rectangulo(100, 50, 0, 600));
  reloj_.avanzar(200ms);
  EXPECT_EQ(enviados().size(), 3u);
  fijarMarco(pantalla);
  reloj_.avanzar(100ms);
  EXPECT_EQ(enviados().size(), 4u);

  // The greeting sends the same reading again.
  vigia_->reenviar();
  reloj_.avanzar(100ms);
  ASSERT_EQ(enviados().size(), 5u);
  EXPECT_EQ(enviados()[4], enviados()[3]);

  vigia_->detener();
  fijarRango(8, 0);
  reloj_.avanzar(500ms);
  EXPECT_EQ(enviados().size(), 5u);
}

TEST_F(VigiaDelFocoPrueba, SinConfianzaNingunoUnaVezHastaQueCambiaLaPantalla) {
  pl::Permisos::fijarAccesibilidad(false);
  vigia_->iniciar();
  reloj_.asentar();
  // Five intervals pass but one message goes out, because a reading of ninguno stays equal until
  // the screen size it carries changes.
  reloj_.avanzar(500ms);
  EXPECT_EQ(enviados(), std::vector{CampoDeTexto::ninguno(800, 600)});
  for (const auto& l : pl::ArbolDeAccesibilidad::llamadas()) EXPECT_EQ(l.operacion, "fijarTiempoDeEspera");
  fijarMarco(pl::Rectangulo(0, 0, 1024, 768));
  reloj_.avanzar(100ms);
  EXPECT_EQ(enviados().back(), CampoDeTexto::ninguno(1024, 768));
  EXPECT_EQ(enviados().size(), 2u);
}

TEST_F(VigiaDelFocoPrueba, UnaAppColgadaOLentaCuentaComoSinAtributos) {
  vigia_->iniciar();
  reloj_.asentar();
  reloj_.avanzar(0ms);
  ASSERT_EQ(enviados().size(), 1u);

  pl::ArbolDeAccesibilidad::fijarSinRespuesta(pidDelEditor, true);
  reloj_.avanzar(100ms);
  EXPECT_EQ(enviados().back(), CampoDeTexto::ninguno(800, 600));
  pl::ArbolDeAccesibilidad::fijarSinRespuesta(pidDelEditor, false);
  reloj_.avanzar(100ms);
  EXPECT_EQ(enviados().back().tipo, Tipo::texto);

  // An element that takes 1 s answers within the system's default, but not
  // within the watcher's 0.25 s.
  pl::ArbolDeAccesibilidad::fijarDemora(campo_, 1s);
  reloj_.avanzar(100ms);
  EXPECT_EQ(enviados().back(), CampoDeTexto::ninguno(800, 600));
  for (const auto& l : pl::ArbolDeAccesibilidad::llamadas()) EXPECT_FALSE(l.enHiloPrincipal);
  // A timeout of 0 restores the system default, so the same slow element is read as text again.
  pl::fijarTiempoDeEspera(pl::elementoDelSistema(), 0);
  EXPECT_EQ(leer().tipo, Tipo::texto);
}

// Ten readings a second with a text field focused, for ten minutes (some
// fifty thousand calls): what the simulated Accessibility layer keeps of
// them stays bounded.
TEST_F(VigiaDelFocoPrueba, DiezMinutosDeLecturasNoHacenCrecerElRegistroDeLlamadas) {
  vigia_->iniciar();
  reloj_.asentar();
  // 600 s at ten readings a second are 6000 readings, whose calls far exceed the 4096 entries
  // kept. The field stays the same throughout, hence the single message.
  reloj_.avanzar(10min);
  const auto llamadas = pl::ArbolDeAccesibilidad::llamadas();
  EXPECT_EQ(llamadas.size(), 4096u);
  // The latest reading is among them: the record drops the oldest.
  EXPECT_EQ(llamadas.back().operacion, "copiarAtributoParametrizado");
  EXPECT_EQ(enviados().size(), 1u);
}

}  // namespace
