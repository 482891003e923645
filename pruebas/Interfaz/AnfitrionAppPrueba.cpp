#include <QLineEdit>
#include <QPointer>

#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "Anfitrion/Vistas/PresenciaDelEnlazor.h"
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

  // Closing it never quits; it opens afresh: the old content is gone (its
  // address may well be the new one's, so that is not what is compared).
  ventana->close();
  asentar();
  EXPECT_FALSE(pl::Aplicacion::terminando());
  QPointer<ConfiguracionView> antes = ventana->contenido();
  ASSERT_FALSE(antes.isNull());
  a.abrirConfiguracion();
  EXPECT_TRUE(antes.isNull());
  EXPECT_NE(ventana->contenido(), nullptr);
}

TEST_F(AnfitrionAppPrueba, ComandoWCierraLaVentanaEnLaQueSeEscribe) {
  auto& a = lanzar();
  const auto* cerrar = pl::MenuPrincipal::actual()->buscar("Cerrar");
  ASSERT_NE(cerrar, nullptr);
  EXPECT_EQ(cerrar->equivalente, "w");
  EXPECT_EQ(cerrar->modificadores, pl::modificadorComando);

  // The settings window, from its name field: it hides, as its close
  // button does, and the application goes on.
  a.abrirConfiguracion();
  auto* configuracion = a.ventanaDeConfiguracion.get();
  ASSERT_TRUE(QTest::qWaitForWindowActive(configuracion));
  QTest::keyClick(pruebas::hijo<QLineEdit>(configuracion, "nombre"), Qt::Key_W, Qt::ControlModifier);
  asentar();
  EXPECT_FALSE(configuracion->isVisible());
  EXPECT_FALSE(pl::Aplicacion::terminando());

  // The menu-bar panel closes as a click outside it would close it.
  auto& p = *a.delegado->presencia;
  p.item->pulsar();
  ASSERT_TRUE(p.popover.mostrado());
  QTest::keyClick(p.popover.ventana(), Qt::Key_W, Qt::ControlModifier);
  asentar();
  EXPECT_FALSE(p.popover.mostrado());

  // The Dock place's window keeps its entry in the task bar: minimized.
  anfitrion->fijarLugar(LugarDelEnlazor::dock);
  QWidget* delDock = p.ventana.get();
  ASSERT_NE(delDock, nullptr);
  delDock->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(delDock));
  QTest::keyClick(delDock, Qt::Key_W, Qt::ControlModifier);
  asentar();
  EXPECT_TRUE(delDock->isMinimized() || delDock->windowState() & Qt::WindowMinimized);
  EXPECT_FALSE(pl::Aplicacion::terminando());
}

}  // namespace
}  // namespace zv
