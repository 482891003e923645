#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "Plataforma/Servicios/Permisos.h"
#include "PruebaDeInterfaz.h"

namespace zv {
namespace {

namespace pl = plataforma;

using AnfitrionAppPrueba = pruebas::PruebaDeInterfaz;

TEST_F(AnfitrionAppPrueba, LaConfiguracionSaleAlLanzarSoloSiFaltaUnPermiso) {
  struct Caso {
    bool pantalla, accesibilidad, ventana;
  };
  for (auto c : {Caso{true, true, false}, Caso{false, true, true}, Caso{true, false, true}}) {
    pl::Permisos::fijarGrabacionDePantalla(c.pantalla);
    pl::Permisos::fijarAccesibilidad(c.accesibilidad);
    auto& a = lanzar();
    const bool visible = a.ventanaDeConfiguracion && a.ventanaDeConfiguracion->isVisible();
    EXPECT_EQ(visible, c.ventana);
    if (visible) {
      EXPECT_EQ(a.ventanaDeConfiguracion->objectName(), "configuracion");
      EXPECT_EQ(a.ventanaDeConfiguracion->contenido()->panel(), PanelDeConfiguracion::permisos);
    }
    app.reset();
    asentar();
  }
}

TEST_F(AnfitrionAppPrueba, ElMenuTieneUnSoloElementoDeConfiguracionConComandoComaYNingunaAyuda) {
  auto& a = lanzar();
  auto menu = pl::MenuPrincipal::actual();
  ASSERT_NE(menu, nullptr);
  int deConfiguracion = 0;
  std::function<void(const pl::Menu&)> recorrer = [&](const pl::Menu& m) {
    for (const auto& e : m.elementos) {
      EXPECT_EQ(e.titulo.find("Ayuda"), std::string::npos) << e.titulo;
      if (e.titulo == "Configuración…") {
        ++deConfiguracion;
        EXPECT_EQ(e.equivalente, ",");
        EXPECT_EQ(e.modificadores, pl::modificadorComando);
      }
      if (e.submenu) recorrer(*e.submenu);
    }
  };
  recorrer(*menu);
  EXPECT_EQ(deConfiguracion, 1);

  // The application is elsewhere: Command-comma brings it and the window.
  pl::ActivacionDeLaAplicacion::desactivar();
  const pl::EventoDeTecla coma{pl::modificadorComando, ",", ",", false, 43, 0};
  EXPECT_TRUE(menu->realizarEquivalenteDeTecla(coma));
  EXPECT_TRUE(pl::ActivacionDeLaAplicacion::activa());
  auto* ventana = a.ventanaDeConfiguracion.get();
  ASSERT_NE(ventana, nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowActive(ventana));

  // Behind another window: the same one comes forward, no second one.
  QWidget otra;
  otra.show();
  otra.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&otra));
  EXPECT_TRUE(menu->realizarEquivalenteDeTecla(coma));
  EXPECT_EQ(a.ventanaDeConfiguracion.get(), ventana);
  EXPECT_TRUE(QTest::qWaitForWindowActive(ventana));
  int ventanasDeConfiguracion = 0;
  for (auto* w : QApplication::topLevelWidgets()) ventanasDeConfiguracion += w->objectName() == "configuracion";
  EXPECT_EQ(ventanasDeConfiguracion, 1);
  // Without the command modifier the menu does not take it.
  EXPECT_FALSE(menu->realizarEquivalenteDeTecla({0, ",", ",", false, 43, 0}));

  // Closing it never quits; it opens afresh.
  ventana->close();
  asentar();
  EXPECT_FALSE(pl::Aplicacion::terminando());
  auto* antes = ventana->contenido();
  a.abrirConfiguracion();
  EXPECT_NE(ventana->contenido(), antes);
}

}  // namespace
}  // namespace zv
