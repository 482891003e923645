/*
 * Exercises an accessibility API against a process-wide simulated tree, with no real application
 * behind it. Each test plants elements, values, errors, delays or a hung process through the
 * static ArbolDeAccesibilidad, Permisos and EspacioDeTrabajo calls, then checks what the client
 * functions such as copiarAtributo and fijarAtributo return. Because that state is shared and
 * static, the fixture resets all three before and after each test. Within a test the order of
 * steps matters, since later expectations build on the timeouts, focus and front application left
 * by earlier ones.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Plataforma/Accesibilidad/ElementosDeAccesibilidad.h"
#include "Plataforma/AppKit/EspacioDeTrabajo.h"
#include "Plataforma/Servicios/Permisos.h"

namespace pl = zv::plataforma;
using pl::ErrorAX;
using namespace std::chrono_literals;

namespace {

// Resetting on both sides keeps a test independent of whatever ran before it in the process, and
// leaves no planted error, permission or timeout behind for tests outside this fixture.
class Accesibilidad : public ::testing::Test {
 protected:
  void SetUp() override { reiniciar(); }
  void TearDown() override { reiniciar(); }
  static void reiniciar() {
    pl::Permisos::reiniciar();
    pl::ArbolDeAccesibilidad::reiniciar();
    pl::EspacioDeTrabajo::reiniciar();
  }
};

TEST_F(Accesibilidad, AtributosAccionesYErrores) {
  const auto e = pl::ArbolDeAccesibilidad::agregarElemento(500);
  pl::ArbolDeAccesibilidad::fijarValor(e, "AXRole", pl::ValorAX{std::string("AXTextField")});
  // The trailing true makes the attribute settable. AXRole is planted without it, so below it
  // reads normally but reports false as settable and refuses a write with atributoNoSoportado.
  pl::ArbolDeAccesibilidad::fijarValor(e, "AXValue", pl::ValorAX{std::string("hola")}, true);
  // AXSize gets an error and no value: reading it and asking whether it is settable must both give
  // this error, not the atributoNoSoportado of an attribute that was never planted, such as
  // AXTitle.
  pl::ArbolDeAccesibilidad::fijarError(e, "AXSize", ErrorAX::fallo);

  EXPECT_EQ(*pl::copiarAtributo(e, "AXRole")->como<std::string>(), "AXTextField");
  EXPECT_EQ(pl::copiarAtributo(e, "AXSize").error(), ErrorAX::fallo);
  EXPECT_EQ(pl::esAtributoFijable(e, "AXSize").error(), ErrorAX::fallo);
  EXPECT_EQ(pl::copiarAtributo(e, "AXTitle").error(), ErrorAX::atributoNoSoportado);
  EXPECT_EQ(*pl::esAtributoFijable(e, "AXRole"), false);
  EXPECT_EQ(pl::fijarAtributo(e, "AXRole", pl::ValorAX{std::string("x")}), ErrorAX::atributoNoSoportado);
  EXPECT_EQ(pl::fijarAtributo(e, "AXValue", pl::ValorAX{std::string("adiós")}), ErrorAX::exito);
  EXPECT_EQ(*pl::copiarAtributo(e, "AXValue"), pl::ValorAX{std::string("adiós")});
  EXPECT_EQ(pl::realizarAccion(e, "AXPress"), ErrorAX::accionNoSoportada);
  EXPECT_EQ(pl::copiarAtributoParametrizado(e, "AXBoundsForRange", pl::ValorAX{pl::RangoAX{0, 1}}).error(),
            ErrorAX::atributoParametrizadoNoSoportado);
  // The handler computes its answer from the parameter: a range at 4 gives a rectangle with x = 4,
  // which shows that the argument reaches it. Before it is planted the same attribute is
  // unsupported.
  pl::ArbolDeAccesibilidad::fijarParametrizado(e, "AXBoundsForRange", [](const pl::ValorAX& p) {
    const auto* r = p.como<pl::RangoAX>();
    return std::expected<pl::ValorAX, ErrorAX>(pl::ValorAX{pl::Rectangulo(double(r->ubicacion), 0, 1, 10)});
  });
  EXPECT_EQ(*pl::copiarAtributoParametrizado(e, "AXBoundsForRange", pl::ValorAX{pl::RangoAX{4, 1}}),
            pl::ValorAX{pl::Rectangulo(4, 0, 1, 10)});

  // With no focus planted the attribute exists but is empty, hence sinValor and not
  // atributoNoSoportado.
  EXPECT_EQ(pl::copiarAtributo(pl::elementoDelSistema(), "AXFocusedUIElement").error(), ErrorAX::sinValor);
  pl::ArbolDeAccesibilidad::fijarFoco(e);
  EXPECT_EQ(*pl::copiarAtributo(pl::elementoDelSistema(), "AXFocusedUIElement"), pl::ValorAX{e});
}

TEST_F(Accesibilidad, SinConfianzaNadaResponde) {
  pl::Permisos::fijarAccesibilidad(false);
  EXPECT_FALSE(pl::procesoConfiable());
  const auto app = pl::elementoDeAplicacion(pl::EspacioDeTrabajo::pidDelFinder);
  EXPECT_EQ(pl::copiarAtributo(app, "AXMenuBar").error(), ErrorAX::apiDesactivada);
  EXPECT_EQ(pl::fijarAtributo(app, "AXFrontmost", pl::ValorAX{true}), ErrorAX::apiDesactivada);
  // Refused calls are recorded too: the read and the write make two entries, while the permission
  // check and building the application element add none.
  const auto llamadas = pl::ArbolDeAccesibilidad::llamadas();
  ASSERT_EQ(llamadas.size(), 2u);
  EXPECT_EQ(llamadas[0].operacion, "copiarAtributo");
  EXPECT_EQ(llamadas[0].nombre, "AXMenuBar");
  EXPECT_FALSE(llamadas[0].enHiloPrincipal);
}

TEST_F(Accesibilidad, UnElementoLentoAgotaSuTiempoDeEspera) {
  const auto e = pl::ArbolDeAccesibilidad::agregarElemento(600);
  pl::ArbolDeAccesibilidad::fijarValor(e, "AXTitle", pl::ValorAX{std::string("t")});
  pl::ArbolDeAccesibilidad::fijarDemora(e, 1s);
  EXPECT_TRUE(pl::copiarAtributo(e, "AXTitle"));  // within the system's 6 s

  // Set on the system-wide element, the limit applies to elements without one of their own: 0.25 s
  // is shorter than the 1 s delay, so the read fails.
  ASSERT_EQ(pl::fijarTiempoDeEspera(pl::elementoDelSistema(), 0.25f), ErrorAX::exito);
  EXPECT_EQ(pl::copiarAtributo(e, "AXTitle").error(), ErrorAX::noSePuedeCompletar);
  pl::fijarTiempoDeEspera(e, 2.0f);  // its own wins over the global one
  EXPECT_TRUE(pl::copiarAtributo(e, "AXTitle"));
  EXPECT_EQ(pl::ArbolDeAccesibilidad::tiempoDeEspera(e), 2.0f);
  // Zero removes the element's own limit, so the global 0.25 s rules again and the 1 s delay
  // exceeds it. A negative limit is rejected.
  pl::fijarTiempoDeEspera(e, 0);
  EXPECT_EQ(pl::copiarAtributo(e, "AXTitle").error(), ErrorAX::noSePuedeCompletar);
  EXPECT_EQ(pl::fijarTiempoDeEspera(e, -1), ErrorAX::argumentoIlegal);

  // A hung application answers nothing, also through the system-wide element.
  pl::ArbolDeAccesibilidad::fijarDemora(e, 0s);
  // Focus is set before the process hangs, so the system-wide query has an element of process 600
  // to reach and fails for that reason, not for lack of focus.
  pl::ArbolDeAccesibilidad::fijarFoco(e);
  pl::ArbolDeAccesibilidad::fijarSinRespuesta(600, true);
  EXPECT_EQ(pl::copiarAtributo(e, "AXTitle").error(), ErrorAX::noSePuedeCompletar);
  EXPECT_EQ(pl::copiarAtributo(pl::elementoDelSistema(), "AXFocusedUIElement").error(), ErrorAX::noSePuedeCompletar);
  pl::ArbolDeAccesibilidad::fijarSinRespuesta(600, false);
  EXPECT_TRUE(pl::copiarAtributo(e, "AXTitle"));
}

TEST_F(Accesibilidad, AlFrenteCambiaLaAppDelFrente) {
  const int pid = pl::EspacioDeTrabajo::lanzar({.identificador = "com.ejemplo.notas", .nombre = "Notas"});
  const auto app = pl::elementoDeAplicacion(pid);
  EXPECT_EQ(*pl::copiarAtributo(app, "AXFrontmost"), pl::ValorAX{false});
  EXPECT_EQ(pl::fijarAtributo(app, "AXFrontmost", pl::ValorAX{true}), ErrorAX::exito);
  EXPECT_EQ(pl::EspacioDeTrabajo::aplicacionAlFrente()->pid(), pid);
  EXPECT_EQ(*pl::copiarAtributo(app, "AXFrontmost"), pl::ValorAX{true});

  // No application was launched with pid 4242, so the write cannot be completed.
  EXPECT_EQ(pl::fijarAtributo(pl::elementoDeAplicacion(4242), "AXFrontmost", pl::ValorAX{true}),
            ErrorAX::noSePuedeCompletar);
  // An error planted on an attribute also makes writes fail, and the failed write must leave the
  // previously raised application in front.
  pl::ArbolDeAccesibilidad::fijarError(pl::elementoDeAplicacion(pl::EspacioDeTrabajo::pidDelFinder), "AXFrontmost",
                                       ErrorAX::fallo);
  EXPECT_EQ(
      pl::fijarAtributo(pl::elementoDeAplicacion(pl::EspacioDeTrabajo::pidDelFinder), "AXFrontmost", pl::ValorAX{true}),
      ErrorAX::fallo);
  EXPECT_EQ(pl::EspacioDeTrabajo::aplicacionAlFrente()->pid(), pid);
}

TEST_F(Accesibilidad, BarraDeMenusDelFinderConElDictadoQueAlterna) {
  // The plain auto return type copies the vector out before the full expression ends, so callers
  // hold no pointer into the call's result.
  auto hijos = [](const pl::ElementoAX& e) {
    return *pl::copiarAtributo(e, "AXChildren")->como<std::vector<pl::ValorAX>>();
  };
  const auto barra = *pl::copiarAtributo(pl::elementoDeAplicacion(pl::EspacioDeTrabajo::pidDelFinder), "AXMenuBar")
                          ->como<pl::ElementoAX>();
  const auto menus = hijos(barra);
  ASSERT_EQ(menus.size(), 8u);
  const auto edicion = *menus[3].como<pl::ElementoAX>();
  EXPECT_EQ(*pl::copiarAtributo(edicion, "AXTitle"), pl::ValorAX{std::string("Edit")});
  // A menu bar item holds its menu as first child, and the entries are that menu's children. The
  // title checks confirm that positions 3 and 6 are the expected ones.
  const auto menu = *hijos(edicion)[0].como<pl::ElementoAX>();
  const auto dictado = *hijos(menu)[6].como<pl::ElementoAX>();
  EXPECT_EQ(*pl::copiarAtributo(dictado, "AXTitle"), pl::ValorAX{std::string("Start Dictation…")});
  // The same element is pressed twice and its title read afresh each time: the first press changes
  // it to the stop title, the second restores it.
  EXPECT_EQ(pl::realizarAccion(dictado, "AXPress"), ErrorAX::exito);
  EXPECT_EQ(*pl::copiarAtributo(dictado, "AXTitle"), pl::ValorAX{std::string("Stop Dictation")});
  EXPECT_EQ(pl::realizarAccion(dictado, "AXPress"), ErrorAX::exito);
  EXPECT_EQ(*pl::copiarAtributo(dictado, "AXTitle"), pl::ValorAX{std::string("Start Dictation…")});
}

}  // namespace
