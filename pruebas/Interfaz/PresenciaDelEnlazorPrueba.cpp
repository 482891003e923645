#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "Anfitrion/Vistas/PanelDelEnlazor.h"
#include "Anfitrion/Vistas/PresenciaDelEnlazor.h"
#include "PruebaDeInterfaz.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;

class PresenciaDelEnlazorPrueba : public pruebas::PruebaDeInterfaz {
 protected:
  // The application as launched, with its delegate's presence started.
  PresenciaDelEnlazor& lanzar() { return *PruebaDeInterfaz::lanzar().delegado->presencia; }
  int lineas(const std::string& texto) const {
    int n = 0;
    for (const auto& l : registro.textos()) n += l == texto;
    return n;
  }
};

TEST_F(PresenciaDelEnlazorPrueba, ArrancaEnLaBarraSalvoConDockGuardado) {
  struct Caso {
    std::optional<std::string> guardado;
    bool dock;
  };
  const Caso casos[] = {{std::nullopt, false}, {"barra", false}, {"Dock", false}, {"", false}, {"dock", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.guardado.value_or("(nada)"));
    if (c.guardado)
      preferencias().fijar("lugarDelEnlazor", *c.guardado);
    else
      preferencias().quitar("lugarDelEnlazor");
    pl::ActivacionDeLaAplicacion::reiniciar();
    registro.vaciar();
    auto& p = lanzar();
    EXPECT_EQ(p.item != nullptr, !c.dock);
    if (p.item) {
      EXPECT_TRUE(p.item->tieneImagen());
      EXPECT_TRUE(p.item->visible());
    }
    EXPECT_EQ(pl::ActivacionDeLaAplicacion::politica(),
              c.dock ? std::optional(pl::PoliticaDeActivacion::normal) : std::nullopt);
    // In the Dock place the panel's window stands for the Dock icon.
    EXPECT_EQ(p.ventana && p.ventana->isVisible(), c.dock);
    EXPECT_EQ(lineas(c.dock ? "Presencia: arranca en dock" : "Presencia: arranca en barra"), 1);
    app.reset();
    asentar();
  }
}

TEST_F(PresenciaDelEnlazorPrueba, SinBandejaElPanelSaleEnSuVentanaYLoDiceUnaVez) {
  pl::ElementoDeEstado::fijarDisponible(false);
  auto& p = lanzar();
  ASSERT_NE(p.ventana, nullptr);
  EXPECT_TRUE(p.ventana->isVisible());
  EXPECT_EQ(lineas("Presencia: el escritorio no tiene bandeja del sistema; el panel se muestra en una ventana"), 1);
}

TEST_F(PresenciaDelEnlazorPrueba, SinBandejaAlArrancarElIconoSaleCuandoLlegaUna) {
  pl::ElementoDeEstado::fijarDisponible(false);
  auto& p = lanzar();
  ASSERT_NE(p.item, nullptr);
  EXPECT_FALSE(p.item->visible());
  ASSERT_NE(p.ventana, nullptr);

  pl::ElementoDeEstado::fijarDisponible(true);
  asentar();
  EXPECT_TRUE(p.item->visible());
  EXPECT_FALSE(p.ventana->isVisible());
  p.item->pulsar();
  EXPECT_TRUE(p.popover.mostrado());
}

TEST_F(PresenciaDelEnlazorPrueba, ElIconoAbreYCierraElPanelYNoLoReabreAntesDeUnaPausa) {
  auto& p = lanzar();
  ASSERT_NE(p.item, nullptr);
  p.item->pulsar();
  ASSERT_TRUE(p.popover.mostrado());
  EXPECT_TRUE(pl::ActivacionDeLaAplicacion::activa());
  // 340 wide and as tall as the panel.
  EXPECT_EQ(p.popover.ventana()->width(), PanelDelEnlazor::ancho);
  EXPECT_EQ(p.popover.ventana()->height(), p.contenidoDelPopover->alturaAjustada());

  p.item->pulsar();
  EXPECT_FALSE(p.popover.mostrado());
  reloj.avanzar(190ms);
  p.item->pulsar();
  EXPECT_FALSE(p.popover.mostrado());
  reloj.avanzar(10ms);
  p.item->pulsar();
  EXPECT_TRUE(p.popover.mostrado());
  // The right button toggles as the left one does.
  p.item->pulsar(true);
  EXPECT_FALSE(p.popover.mostrado());
  reloj.avanzar(200ms);
  p.item->pulsar(true);
  EXPECT_TRUE(p.popover.mostrado());

  // A press outside the popup closes it once; it does not open again.
  const int alto = p.popover.ventana()->height();
  QTest::mouseClick(p.popover.ventana(), Qt::LeftButton, {}, QPoint(-50, 400));
  asentar();
  EXPECT_FALSE(p.popover.mostrado());

  // Without addresses the next showing is shorter.
  anfitrion->fijarDirecciones({{"en0", "192.168.1.20"}});
  reloj.avanzar(1s);
  anfitrion->fijarDirecciones({{"en0", "192.168.1.20"}});
  p.item->pulsar();
  const int conDireccion = p.popover.ventana()->height();
  p.item->pulsar();
  anfitrion->fijarDirecciones({});
  reloj.avanzar(1s);
  p.item->pulsar();
  EXPECT_LT(p.popover.ventana()->height(), conDireccion);
  (void)alto;
}

TEST_F(PresenciaDelEnlazorPrueba, LaPausaTrasCerrarSeMideEnElRelojContinuo) {
  auto& p = lanzar();
  p.item->pulsar();
  p.item->pulsar();
  ASSERT_TRUE(p.ultimoCierre.has_value());
  // The wall clock plays no part: only the continuous clock's 0.2 s.
  EXPECT_EQ(*p.ultimoCierre, pl::Reloj::ahora());
  reloj.avanzar(PresenciaDelEnlazor::esperaTrasCerrar);
  p.item->pulsar();
  EXPECT_TRUE(p.popover.mostrado());
}

TEST_F(PresenciaDelEnlazorPrueba, CambiarDeLugarMueveElIconoLaPoliticaYDejaLaConfiguracionDelante) {
  auto& p = lanzar();
  app->abrirConfiguracion();
  auto* configuracion = app->ventanaDeConfiguracion.get();
  ASSERT_TRUE(QTest::qWaitForWindowActive(configuracion));
  p.item->pulsar();
  ASSERT_TRUE(p.popover.mostrado());

  anfitrion->fijarLugar(LugarDelEnlazor::dock);
  EXPECT_FALSE(p.popover.mostrado());
  EXPECT_EQ(p.item, nullptr);
  EXPECT_EQ(pl::ElementoDeEstado::vivos(), 0);
  EXPECT_EQ(pl::ActivacionDeLaAplicacion::politica(), pl::PoliticaDeActivacion::normal);
  // The window that stands for the Dock icon comes, behind the settings.
  ASSERT_NE(p.ventana, nullptr);
  QWidget* ventana = p.ventana.get();
  EXPECT_TRUE(ventana->isVisible());
  asentar();
  EXPECT_EQ(QApplication::activeWindow(), configuracion);
  EXPECT_EQ(lineas("Presencia: cambia a dock"), 1);

  // A reopen shows the same window each time, where it was.
  EXPECT_FALSE(pl::AplicacionCompartida::reabrir(false));
  EXPECT_EQ(p.ventana.get(), ventana);
  EXPECT_TRUE(ventana->isVisible());
  EXPECT_EQ(ventana->windowTitle(), "ZV Vesk Lintrel");
  const QPoint donde = ventana->pos();
  ventana->showMinimized();
  pl::AplicacionCompartida::reabrir(false);
  EXPECT_EQ(p.ventana.get(), ventana);
  EXPECT_TRUE(ventana->isVisible());
  EXPECT_FALSE(ventana->isMinimized());
  EXPECT_EQ(ventana->pos(), donde);

  anfitrion->fijarLugar(LugarDelEnlazor::barra);
  EXPECT_FALSE(ventana->isVisible());
  ASSERT_NE(p.item, nullptr);
  EXPECT_EQ(pl::ActivacionDeLaAplicacion::politica(), pl::PoliticaDeActivacion::accesoria);
  EXPECT_EQ(lineas("Presencia: cambia a barra"), 1);
  // In the menu bar a reopen shows the panel below the icon, and there is
  // no Dock menu.
  pl::AplicacionCompartida::reabrir(false);
  EXPECT_FALSE(ventana->isVisible());
  EXPECT_TRUE(p.popover.mostrado());
  pl::AplicacionCompartida::reabrir(true);
  EXPECT_TRUE(p.popover.mostrado());
  EXPECT_EQ(pl::AplicacionCompartida::menuDelDock(), nullptr);
  p.popover.cerrar();

  // Closing every window leaves the application running.
  configuracion->close();
  asentar();
  EXPECT_FALSE(QApplication::closingDown());
  EXPECT_FALSE(pl::Aplicacion::terminando());
}

TEST_F(PresenciaDelEnlazorPrueba, SiempreQuedaPorDondeEntrar) {
  // At launch, in each place, with and without a tray: something the user
  // can reach is on screen.
  struct Caso {
    const char* lugar;
    bool bandeja;
  };
  for (auto c : {Caso{"barra", true}, Caso{"barra", false}, Caso{"dock", true}, Caso{"dock", false}}) {
    SCOPED_TRACE(std::string(c.lugar) + (c.bandeja ? " con bandeja" : " sin bandeja"));
    preferencias().fijar("lugarDelEnlazor", std::string(c.lugar));
    pl::ElementoDeEstado::fijarDisponible(c.bandeja);
    auto& p = lanzar();
    auto hayEntrada = [&] {
      const bool icono = p.item && p.item->visible() && pl::ElementoDeEstado::disponible();
      return icono || (p.ventana && p.ventana->isVisible());
    };
    EXPECT_TRUE(hayEntrada());
    // And after a move to the other place and back.
    const auto lugar = anfitrion->lugar();
    anfitrion->fijarLugar(lugar == LugarDelEnlazor::dock ? LugarDelEnlazor::barra : LugarDelEnlazor::dock);
    EXPECT_TRUE(hayEntrada());
    anfitrion->fijarLugar(lugar);
    EXPECT_TRUE(hayEntrada());
    const bool ventana = p.ventana && p.ventana->isVisible();
    if (std::string_view(c.lugar) == "dock") {
      ASSERT_TRUE(ventana);
      // Closing it keeps its entry in the task bar: it is minimized.
      p.ventana->close();
      EXPECT_TRUE(p.ventana->isVisible());
      EXPECT_TRUE(p.ventana->isMinimized() || p.ventana->windowState() & Qt::WindowMinimized);
      pl::AplicacionCompartida::reabrir(false);
      EXPECT_TRUE(p.ventana->isVisible());
      EXPECT_FALSE(p.ventana->isMinimized());
    }
    app.reset();
    asentar();
  }
}

TEST_F(PresenciaDelEnlazorPrueba, SiLaBandejaSeVaElPanelSaleEnSuVentanaYVuelveAlIconoConElla) {
  auto& p = lanzar();
  ASSERT_NE(p.item, nullptr);
  p.item->pulsar();
  ASSERT_TRUE(p.popover.mostrado());
  EXPECT_EQ(p.ventana, nullptr);

  // The tray host ends: the panel has its window, said once.
  pl::ElementoDeEstado::fijarDisponible(false);
  asentar();
  EXPECT_FALSE(p.popover.mostrado());
  ASSERT_NE(p.ventana, nullptr);
  EXPECT_TRUE(p.ventana->isVisible());
  EXPECT_EQ(lineas("Presencia: el escritorio se quedó sin bandeja del sistema; el panel se muestra en una ventana"), 1);
  // A reopen meanwhile shows that window.
  p.ventana->hide();
  pl::AplicacionCompartida::reabrir(false);
  EXPECT_TRUE(p.ventana->isVisible());

  // It comes back: the icon is the way in again.
  pl::ElementoDeEstado::fijarDisponible(true);
  asentar();
  EXPECT_FALSE(p.ventana->isVisible());
  EXPECT_TRUE(p.item->visible());
  EXPECT_EQ(lineas("Presencia: el escritorio vuelve a tener bandeja del sistema; el panel vuelve al icono"), 1);
  reloj.avanzar(PresenciaDelEnlazor::esperaTrasCerrar);
  p.item->pulsar();
  EXPECT_TRUE(p.popover.mostrado());
  p.popover.cerrar();

  // In the Dock place its window is the way in whatever the tray does.
  anfitrion->fijarLugar(LugarDelEnlazor::dock);
  ASSERT_TRUE(p.ventana->isVisible());
  registro.vaciar();
  pl::ElementoDeEstado::fijarDisponible(false);
  pl::ElementoDeEstado::fijarDisponible(true);
  asentar();
  EXPECT_TRUE(p.ventana->isVisible());
  EXPECT_EQ(lineas("Presencia: el escritorio vuelve a tener bandeja del sistema; el panel vuelve al icono"), 0);
}

TEST_F(PresenciaDelEnlazorPrueba, ElMenuDelDockSigueAlModelo) {
  preferencias().fijar("lugarDelEnlazor", std::string("dock"));
  lanzar();
  struct Caso {
    bool pantalla, accesibilidad, actualizaciones;
    const char* tercero;
  };
  const Caso casos[] = {
      {true, true, false, "Configuración…"},
      {false, true, true, "Dar permisos…"},
      {true, false, false, "Dar permisos…"},
  };
  for (const auto& c : casos) {
    anfitrion->fijarPermisoDePantalla(c.pantalla);
    anfitrion->fijarPermisoDeAccesibilidad(c.accesibilidad);
    anfitrion->actualizaciones->activas = c.actualizaciones;
    auto menu = pl::AplicacionCompartida::menuDelDock();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->habilitarSolo);
    ASSERT_EQ(menu->elementos.size(), 3u);
    EXPECT_EQ(menu->elementos[0].titulo, "Copiar código");
    EXPECT_TRUE(menu->elementos[0].habilitado);
    EXPECT_EQ(menu->elementos[1].titulo, "Buscar actualizaciones…");
    EXPECT_EQ(menu->elementos[1].habilitado, c.actualizaciones);
    EXPECT_EQ(menu->elementos[2].titulo, c.tercero);
  }

  pl::Portapapeles::copiarTexto("antes");
  pl::AplicacionCompartida::menuDelDock()->elementos[0].accion();
  EXPECT_EQ(pl::Portapapeles::contenido(), std::vector<pl::ObjetoDelPortapapeles>{anfitrion->codigo()});

  // The third item goes through the application's menu: with a permission
  // missing the settings open on Permisos.
  pl::AplicacionCompartida::menuDelDock()->elementos[2].accion();
  ASSERT_NE(app->ventanaDeConfiguracion, nullptr);
  EXPECT_TRUE(app->ventanaDeConfiguracion->isVisible());
  EXPECT_EQ(app->ventanaDeConfiguracion->contenido()->panel(), PanelDeConfiguracion::permisos);
  EXPECT_EQ(lineas("Presencia: Configuración abierta por «Configuración…» del menú de la app"), 1);

  // Without a main menu nothing opens, and the log says so.
  app->ventanaDeConfiguracion->close();
  pl::MenuPrincipal::reiniciar();
  app->delegado->presencia->abrirConfiguracionPorMenu();
  EXPECT_FALSE(app->ventanaDeConfiguracion->isVisible());
  EXPECT_EQ(lineas("Presencia: Configuración no se abrió: el menú de la app no respondió a ⌘,"), 1);
}

TEST_F(PresenciaDelEnlazorPrueba, UnIconoSinBotonSeAnotaYNoHaceNada) {
  pl::ElementoDeEstado::fijarSinBoton(true);
  auto& p = lanzar();
  ASSERT_NE(p.item, nullptr);
  EXPECT_FALSE(p.item->tieneBoton());
  EXPECT_EQ(lineas("Presencia: el icono de la barra no tiene botón"), 1);
  p.alternarPanel();
  EXPECT_FALSE(p.popover.mostrado());
}

}  // namespace
}  // namespace zv
