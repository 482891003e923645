// Quitting from every window: the main loop ends whatever windows are open
// (a window that answers its close by hiding must not cancel it), and the
// Quit command's Command-Q works in every window of the application, as
// the main menu's key equivalents do on a Mac.

#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <functional>

#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "Anfitrion/Vistas/PresenciaDelEnlazor.h"
#include "PruebaDeInterfaz.h"

namespace zv {
namespace {

namespace pl = plataforma;

class SalirPrueba : public pruebas::PruebaDeInterfaz {
 protected:
  // The windows a user can have open when quitting, each on its own launch.
  struct Caso {
    const char* nombre;
    bool dock;
    std::function<QWidget*(AnfitrionApp&)> abrir;
  };
  static std::vector<Caso> casos() {
    auto configuracion = [](AnfitrionApp& a) -> QWidget* {
      a.abrirConfiguracion();
      return a.ventanaDeConfiguracion.get();
    };
    auto panel = [](AnfitrionApp& a) -> QWidget* {
      auto& p = *a.delegado->presencia;
      p.item->pulsar();
      return p.popover.ventana();
    };
    // As a click on the Dock icon shows it.
    auto ventanaDelDock = [](AnfitrionApp& a) -> QWidget* {
      pl::AplicacionCompartida::reabrir(false);
      return a.delegado->presencia->ventana.get();
    };
    return {
        {"ninguna", false, [](AnfitrionApp&) -> QWidget* { return nullptr; }},
        {"panel", false, panel},
        {"configuracion", false, configuracion},
        {"panel y configuracion", false,
         [=](AnfitrionApp& a) {
           configuracion(a);
           return panel(a);
         }},
        {"ventana del Dock", true, ventanaDelDock},
        {"ventana del Dock y configuracion", true,
         [=](AnfitrionApp& a) {
           ventanaDelDock(a);
           return configuracion(a);
         }},
    };
  }
  AnfitrionApp& lanzarCon(const Caso& c) {
    preferencias().fijar("lugarDelEnlazor", std::string(c.dock ? "dock" : "barra"));
    pl::Aplicacion::reiniciar();
    auto& a = lanzar();
    ventana = c.abrir(a);
    asentar();
    if (ventana) {
      EXPECT_TRUE(ventana->isVisible());
    }
    return a;
  }
  void cerrar() {
    app.reset();
    anfitrion.reset();
    for (auto* w : QApplication::topLevelWidgets()) w->hide();
    asentar();
  }
  QWidget* ventana = nullptr;
};

TEST_F(SalirPrueba, SalirTerminaElBucleConCualquierVentanaAbierta) {
  for (const auto& c : casos()) {
    SCOPED_TRACE(c.nombre);
    lanzarCon(c);
    int avisos = 0;
    auto observador = pl::CentroDeNotificaciones::predeterminado().agregarObservador(
        pl::Aplicacion::notificacionAlTerminar, pl::hiloPrincipal(), [&](const pl::Notificacion&) { ++avisos; });
    QTimer::singleShot(0, [] { pl::Aplicacion::terminar(); });
    // Only a loop that was not ended runs into this.
    QTimer limite;
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limite.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    // The will-terminate observers ran before the loop ended.
    EXPECT_EQ(avisos, 1);
    pl::CentroDeNotificaciones::predeterminado().quitarObservador(observador);
    cerrar();
  }
}

TEST_F(SalirPrueba, ComandoQSaleDesdeCadaVentana) {
  for (const auto& c : casos()) {
    if (std::string_view(c.nombre) == "ninguna") continue;
    SCOPED_TRACE(c.nombre);
    lanzarCon(c);
    // The key goes where the user types: the focused control, else the window.
    QWidget* destino = ventana;
    if (auto* configuracion = app->ventanaDeConfiguracion.get(); configuracion && configuracion->isVisible()) {
      if (ventana == configuracion) destino = pruebas::hijo<QLineEdit>(configuracion, "nombre");
      if (!destino) destino = configuracion;
    }
    QTest::keyClick(destino, Qt::Key_Q, Qt::ControlModifier);
    asentar();
    EXPECT_TRUE(pl::Aplicacion::terminando());
    // The terminate's end of the loop is not wanted here.
    QCoreApplication::removePostedEvents(qApp);
    // Command-comma, the settings command, comes from the same menu.
    const int activaciones = pl::ActivacionDeLaAplicacion::activaciones();
    QTest::keyClick(destino, Qt::Key_Comma, Qt::ControlModifier);
    asentar();
    EXPECT_GT(pl::ActivacionDeLaAplicacion::activaciones(), activaciones);
    EXPECT_TRUE(app->ventanaDeConfiguracion && app->ventanaDeConfiguracion->isVisible());
    cerrar();
  }
}

}  // namespace
}  // namespace zv
