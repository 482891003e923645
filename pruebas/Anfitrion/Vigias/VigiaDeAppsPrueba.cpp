/*
 * Exercises the app watcher, which reports the front app, lists the open apps with their icons and
 * brings an app forward on request, against a simulated workspace. The tests call the watcher on
 * the test's main thread through enHiloPrincipal, and what it sends lands in a Grabadora that they
 * read back. Front-app changes are reported between iniciar and detener, while lists and
 * activation requests also work without iniciar. Time is virtual, so the delayed Accessibility
 * fallback runs when a test advances reloj_.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Anfitrion/Vigias/Grabadora.h"
#include "Anfitrion/Vigias/VigiaDeApps.h"
#include "Plataforma/Accesibilidad/ElementosDeAccesibilidad.h"
#include "Plataforma/AppKit/EspacioDeTrabajo.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Imagenes/PNG.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "Plataforma/Servicios/Permisos.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/HiloPrincipalDePrueba.h"

namespace pl = zv::plataforma;
using zv::Mensaje;
using zv::VigiaDeApps;
using zv::pruebas::enHiloPrincipal;
using namespace std::chrono_literals;

namespace {

// A square of one opaque colour, with as many pixels as points. Being uniform, it can be scaled
// and still be recognised by a single pixel.
std::shared_ptr<const pl::Imagen> icono(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t lado = 16) {
  pl::ImagenRGBA i{lado, lado, std::vector<std::uint8_t>(static_cast<std::size_t>(lado) * lado * 4, 255)};
  // Steps from pixel to pixel, four bytes each; the fourth, alpha, keeps the 255 of the initial
  // fill.
  for (std::size_t k = 0; k < i.pixeles.size(); k += 4) {
    i.pixeles[k] = r;
    i.pixeles[k + 1] = g;
    i.pixeles[k + 2] = b;
  }
  return std::make_shared<const pl::Imagen>(pl::Tamano{double(lado), double(lado)}, std::vector{i});
}

// Counts back from a fixed instant and not from now, so launch dates are the same on every run. A
// larger m is an earlier launch.
pl::Fecha haceMinutos(int m) { return pl::Fecha(std::chrono::hours(500'000)) - std::chrono::minutes(m); }

class VigiaDeAppsPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    reiniciar();
    // The watcher keeps a send function that points into grabadora_, so it must be gone before the
    // recorder is.
    vigia_ = enHiloPrincipal([this] { return std::make_shared<VigiaDeApps>(grabadora_.enviar()); });
  }
  void TearDown() override {
    // Released on the main thread, where it was created, and before the simulated workspace is
    // reset under it.
    enHiloPrincipal([this] { vigia_.reset(); });
    reiniciar();
  }
  static void reiniciar() {
    pl::EspacioDeTrabajo::reiniciar();
    pl::ArbolDeAccesibilidad::reiniciar();
    pl::Permisos::reiniciar();
  }
  static int lanzar(std::string id, std::string nombre, std::optional<pl::Fecha> lanzada = std::nullopt,
                    std::shared_ptr<const pl::Imagen> imagen = icono(200, 0, 0)) {
    return pl::EspacioDeTrabajo::lanzar(
        {.identificador = std::move(id), .nombre = std::move(nombre), .lanzada = lanzada, .icono = imagen});
  }
  // The user brings an app to the front; its notice reaches the main thread.
  void alFrente(int pid) {
    pl::EspacioDeTrabajo::traerAlFrente(pid);
    // The empty job is a barrier: it runs behind the notice already queued on the main thread, so
    // the watcher has handled the change when this returns.
    enHiloPrincipal([] {});
  }
  std::vector<std::string> alFrenteEnviadas() const {
    std::vector<std::string> r;
    for (const auto& m : grabadora_.de<Mensaje::AppAlFrente>()) r.push_back(m.app.identificador);
    return r;
  }
  // Empties the recorder first, so afterwards it holds just the messages of this request, icons
  // included. Messages a test still needs must be read before calling it.
  std::vector<std::string> listaPedida() {
    grabadora_.vaciar();
    enHiloPrincipal([this] { vigia_->enviarAppsAbiertas(); });
    auto listas = grabadora_.de<Mensaje::AppsAbiertas>();
    EXPECT_EQ(listas.size(), 1u);
    std::vector<std::string> r;
    // at() throws when no list was sent, where an index would read past the end.
    for (const auto& a : listas.at(0).apps) r.push_back(a.identificador);
    return r;
  }

  // Declared ahead of vigia_, and so destroyed after it, because the watcher sends into this
  // recorder.
  zv::pruebas::Grabadora grabadora_;
  pl::RelojVirtual reloj_;
  zv::pruebas::HiloPrincipalDePrueba principal_;
  pl::SumideroDeRegistro registro_;
  std::shared_ptr<VigiaDeApps> vigia_;
};

TEST_F(VigiaDeAppsPrueba, LaAppDelFrenteAlEmpezarYEnCadaCambio) {
  const int a = lanzar("com.ejemplo.a", "A");
  const int b = lanzar("com.ejemplo.b", "B");
  alFrente(a);
  enHiloPrincipal([this] { vigia_->iniciar(); });
  // Twice at start, as the greeting of a fresh watcher does.
  EXPECT_EQ(alFrenteEnviadas(), (std::vector<std::string>{"com.ejemplo.a", "com.ejemplo.a"}));
  const auto primera = grabadora_.de<Mensaje::AppAlFrente>()[0];
  EXPECT_EQ(primera.app.nombre, "A");
  auto png = pl::decodificarPNG(primera.icono);
  ASSERT_TRUE(png);
  // The 16-pixel source comes out at 90 by 90, and the uniform colour survives the scaling
  // exactly.
  EXPECT_EQ(png->ancho, 90u);
  EXPECT_EQ(png->alto, 90u);
  EXPECT_EQ((std::array{png->pixeles[0], png->pixeles[1], png->pixeles[2], png->pixeles[3]}),
            (std::array<std::uint8_t, 4>{200, 0, 0, 255}));

  alFrente(b);
  alFrente(a);
  alFrente(a);
  // Bringing forward an app that is already in front sends nothing: three calls add just b and a
  // to the two from the start.
  EXPECT_EQ(alFrenteEnviadas(),
            (std::vector<std::string>{"com.ejemplo.a", "com.ejemplo.a", "com.ejemplo.b", "com.ejemplo.a"}));
  EXPECT_TRUE(registro_.contiene("App al frente: com.ejemplo.b"));
  // Rendered once for all four sends.
  EXPECT_EQ(pl::EspacioDeTrabajo::aplicacion(a)->icono()->vecesDibujada(), 1u);

  // Agents and background processes are not apps.
  const int agente = pl::EspacioDeTrabajo::lanzar(
      {.identificador = "com.ejemplo.agente", .nombre = "Agente", .politica = pl::PoliticaDeActivacion::accesoria});
  const int fondo = pl::EspacioDeTrabajo::lanzar(
      {.identificador = "com.ejemplo.fondo", .politica = pl::PoliticaDeActivacion::prohibida});
  const int sinId = pl::EspacioDeTrabajo::lanzar({.nombre = "Sin identificador"});
  alFrente(agente);
  alFrente(fondo);
  alFrente(sinId);
  // Still the four from before, so none of the three changes was reported, nor was the app without
  // an identifier.
  EXPECT_EQ(alFrenteEnviadas().size(), 4u);
  // The app in front last comes first, then the one before it; the Finder, which the test never
  // brought forward, follows.
  EXPECT_EQ(listaPedida(), (std::vector<std::string>{"com.ejemplo.a", "com.ejemplo.b", "com.apple.finder"}));

  // The greeting sends the front app again, when it is an app.
  alFrente(a);
  grabadora_.vaciar();
  // Moving to a sent a message of its own, cleared just above, so the one checked next comes from
  // this call.
  enHiloPrincipal([this] { vigia_->reenviarAppAlFrente(); });
  EXPECT_EQ(alFrenteEnviadas(), std::vector<std::string>{"com.ejemplo.a"});

  enHiloPrincipal([this] { vigia_->detener(); });
  alFrente(b);
  EXPECT_EQ(alFrenteEnviadas(), std::vector<std::string>{"com.ejemplo.a"});
}

TEST_F(VigiaDeAppsPrueba, OrdenDeLaListaYSusIconos) {
  // The simulated workspace starts with the Finder running; ending it leaves just the apps
  // launched here.
  pl::EspacioDeTrabajo::terminar(pl::EspacioDeTrabajo::pidDelFinder);
  const int reciente1 = lanzar("com.ejemplo.r1", "R1", haceMinutos(1));
  const int reciente2 = lanzar("com.ejemplo.r2", "R2", haceMinutos(2));
  lanzar("com.ejemplo.viejo", "Viejo", haceMinutos(90));
  lanzar("com.ejemplo.z", "Zeta", haceMinutos(30));
  lanzar("com.ejemplo.y", "Ypsilon", haceMinutos(30));       // same instant: by name
  lanzar("com.ejemplo.sinfecha", "Alfa");                    // no date: last
  lanzar("com.ejemplo.viejo", "Viejo (2)", haceMinutos(5));  // a second instance
  lanzar("com.ejemplo.sinicono", "Sin icono", haceMinutos(60), nullptr);

  enHiloPrincipal([this] { vigia_->iniciar(); });
  // r2 goes first and r1 second, so r1 must lead the list. By launch date, oldest first, r2 would
  // come before r1.
  alFrente(reciente2);
  alFrente(reciente1);

  // After the two that have been in front come the rest from oldest launch to newest: 90, 60, 30
  // and 30 minutes, then the one without a date. The second Viejo adds no entry, and its 5 minutes
  // do not move the first, so eight launches give seven apps.
  EXPECT_EQ(listaPedida(),
            (std::vector<std::string>{"com.ejemplo.r1", "com.ejemplo.r2", "com.ejemplo.viejo", "com.ejemplo.sinicono",
                                      "com.ejemplo.y", "com.ejemplo.z", "com.ejemplo.sinfecha"}));
  EXPECT_TRUE(registro_.contiene("Apps abiertas pedidas: 7"));
  const auto lista = grabadora_.de<Mensaje::AppsAbiertas>()[0].apps;
  EXPECT_EQ(lista[2].nombre, "Viejo");  // the first instance of its identifier
  std::vector<std::string> conIcono;
  for (const auto& i : grabadora_.de<Mensaje::IconoDeApp>()) {
    conIcono.push_back(i.id);
    EXPECT_TRUE(pl::decodificarPNG(i.png));
  }
  // Six icons for seven apps: the one without an image is listed but gets no icon message.
  EXPECT_EQ(conIcono, (std::vector<std::string>{"com.ejemplo.r1", "com.ejemplo.r2", "com.ejemplo.viejo",
                                                "com.ejemplo.y", "com.ejemplo.z", "com.ejemplo.sinfecha"}));
  // The list message comes before the icons.
  EXPECT_TRUE(grabadora_.mensajes()[0].como<Mensaje::AppsAbiertas>());

  // A second request renders nothing again.
  std::vector<std::uint64_t> dibujos;
  for (const auto& a : pl::EspacioDeTrabajo::aplicacionesEnEjecucion())
    if (a->icono()) dibujos.push_back(a->icono()->vecesDibujada());
  listaPedida();
  std::vector<std::uint64_t> despues;
  for (const auto& a : pl::EspacioDeTrabajo::aplicacionesEnEjecucion())
    if (a->icono()) despues.push_back(a->icono()->vecesDibujada());
  EXPECT_EQ(despues, dibujos);
  // Icons are sent again on every request even though they are not drawn again; listaPedida had
  // emptied the recorder, so these six belong to the second one.
  EXPECT_EQ(grabadora_.de<Mensaje::IconoDeApp>().size(), 6u);
}

TEST_F(VigiaDeAppsPrueba, MasDe255AppsSeCortanEnLaListaPeroNoEnLosIconos) {
  pl::EspacioDeTrabajo::terminar(pl::EspacioDeTrabajo::pidDelFinder);
  const auto imagen = icono(0, 0, 200, VigiaDeApps::ladoDelIcono);  // drawn without resampling
  // Each app is launched a minute after the one before, from 1000 minutes ago to 701, so list
  // order follows the number: n1000 first, n1299 last.
  for (int i = 0; i < 300; ++i) lanzar("com.ejemplo.n" + std::to_string(1000 + i), "N", haceMinutos(1000 - i), imagen);
  listaPedida();
  const auto lista = grabadora_.de<Mensaje::AppsAbiertas>()[0];
  EXPECT_EQ(lista.apps.size(), 300u);
  // The message in memory keeps all 300 apps; the cut to the first 255 shows up after encoding and
  // decoding.
  auto leido = Mensaje::decodificando(Mensaje(lista).codificado());
  ASSERT_TRUE(leido);
  ASSERT_EQ(leido->como<Mensaje::AppsAbiertas>()->apps.size(), 255u);
  EXPECT_EQ(leido->como<Mensaje::AppsAbiertas>()->apps[0].identificador, "com.ejemplo.n1000");
  // Icons travel in messages of their own, so the apps cut from the encoded list still get theirs.
  EXPECT_EQ(grabadora_.de<Mensaje::IconoDeApp>().size(), 300u);
  EXPECT_EQ(grabadora_.de<Mensaje::IconoDeApp>().back().id, "com.ejemplo.n1299");
}

TEST_F(VigiaDeAppsPrueba, TraerAlFrente) {
  const int oculta = pl::EspacioDeTrabajo::lanzar({.identificador = "com.ejemplo.oculta", .oculta = true});
  enHiloPrincipal([this] { vigia_->traerAlFrente("com.ejemplo.nada"); });
  EXPECT_TRUE(registro_.contiene("Traer al frente: no hay una app abierta con com.ejemplo.nada"));
  // An unknown identifier ends in a log line, with no activation attempted.
  EXPECT_TRUE(pl::EspacioDeTrabajo::activaciones().empty());

  enHiloPrincipal([this] { vigia_->traerAlFrente("com.ejemplo.oculta"); });
  auto app = pl::EspacioDeTrabajo::aplicacion(oculta);
  // The app was launched hidden, so bringing it forward must also unhide it.
  EXPECT_FALSE(app->oculta());
  EXPECT_TRUE(app->activa());
  EXPECT_EQ(pl::EspacioDeTrabajo::activaciones(),
            (std::vector<pl::EspacioDeTrabajo::Activacion>{{oculta, pl::opcionesDeActivacion::todasLasVentanas}}));
  EXPECT_TRUE(registro_.contiene("Traer al frente com.ejemplo.oculta: activate aceptado"));
  // Lets the fallback's delay run out, to show that it does nothing once the app is in front.
  reloj_.avanzar(300ms);
  EXPECT_TRUE(pl::ArbolDeAccesibilidad::llamadas().empty());  // already in front

  // Refused: Accessibility raises it 0.3 s later.
  const int terca = lanzar("com.ejemplo.terca", "Terca");
  pl::EspacioDeTrabajo::fijarRespuestaDeActivacion(terca, pl::RespuestaDeActivacion::rechazar);
  enHiloPrincipal([this] { vigia_->traerAlFrente("com.ejemplo.terca"); });
  EXPECT_TRUE(registro_.contiene("Traer al frente com.ejemplo.terca: activate rechazado"));
  // The two advances add up to exactly 300 ms: nothing is logged at 299, and the fallback has run
  // at 300.
  reloj_.avanzar(299ms);
  EXPECT_FALSE(registro_.contiene("Traer al frente com.ejemplo.terca: por Accesibilidad, resultado 0"));
  reloj_.avanzar(1ms);
  EXPECT_TRUE(registro_.contiene("Traer al frente com.ejemplo.terca: por Accesibilidad, resultado 0"));
  EXPECT_EQ(pl::EspacioDeTrabajo::aplicacionAlFrente()->pid(), terca);
  const auto llamadas = pl::ArbolDeAccesibilidad::llamadas();
  // The fallback takes a single Accessibility call, naming AXFrontmost and made on the main
  // thread.
  ASSERT_EQ(llamadas.size(), 1u);
  EXPECT_EQ(llamadas[0].nombre, "AXFrontmost");
  EXPECT_TRUE(llamadas[0].enHiloPrincipal);
}

TEST_F(VigiaDeAppsPrueba, SinConfianzaOSinVigiaNoHayRespaldo) {
  const int terca = lanzar("com.ejemplo.terca", "Terca");
  // The activation is accepted but the app stays behind, so the result alone cannot tell that a
  // fallback is due.
  pl::EspacioDeTrabajo::fijarRespuestaDeActivacion(terca, pl::RespuestaDeActivacion::aceptarSinEfecto);
  pl::Permisos::fijarAccesibilidad(false);
  enHiloPrincipal([this] { vigia_->traerAlFrente("com.ejemplo.terca"); });
  EXPECT_TRUE(registro_.contiene("Traer al frente com.ejemplo.terca: activate aceptado"));
  // Well past the 0.3 s delay, so a fallback still pending would have run by now.
  reloj_.avanzar(1s);
  EXPECT_TRUE(pl::ArbolDeAccesibilidad::llamadas().empty());

  pl::Permisos::fijarAccesibilidad(true);
  // Request and release share one main-thread job, so the watcher is gone before the delay can
  // pass; the pending fallback must cope with that and do nothing.
  enHiloPrincipal([this] {
    vigia_->traerAlFrente("com.ejemplo.terca");
    vigia_.reset();  // the session ended before the fallback
  });
  reloj_.avanzar(1s);
  EXPECT_TRUE(pl::ArbolDeAccesibilidad::llamadas().empty());
  // Covers both halves of the test, since the log was not emptied between them.
  for (const auto& linea : registro_.textos()) EXPECT_EQ(linea.find("por Accesibilidad"), std::string::npos) << linea;
}

}  // namespace
