// The switch from the menu bar to the Dock place on a real desktop: a
// private Xvfb with the icewm window manager (which has its own tray), the
// settings window open, a real click on "Dock". The panel's window comes,
// standing for the Dock icon, behind the settings window, which keeps the
// keyboard; brought forward from the task bar, the screen shows it painted.
// The test process's own Qt runs offscreen, so the check runs in a child of
// this same executable on that display.

#include <QRadioButton>

#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "Anfitrion/Vistas/PresenciaDelEnlazor.h"
#include "EnElEscritorio.h"
#include "PruebaDeInterfaz.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using pruebas::esperarConQt;

constexpr const char* marcaDelCambio = "ZV_CAMBIO_DE_LUGAR_EN_EL_ESCRITORIO";

TEST(CambioDeLugarIntegracion, LaVentanaDelPanelLlegaDetrasDeLaConfiguracionYSeVePintada) {
  if (auto salto = pruebas::Escritorio::correrEnUnoNuevo(std::vector<std::string>{"icewm"}, {"xdotool"},
                                                         marcaDelCambio, "CambioDeLugarIntegracionHijo.EnElEscritorio"))
    GTEST_SKIP() << *salto;
}

class CambioDeLugarIntegracionHijo : public pruebas::PruebaDeInterfaz {};

TEST_F(CambioDeLugarIntegracionHijo, EnElEscritorio) {
  if (!std::getenv(marcaDelCambio)) GTEST_SKIP() << "solo dentro de la prueba del cambio de lugar";
  // The window manager's own tray.
  pl::ElementoDeEstado::fijarDisponible(std::nullopt);
  if (!esperarConQt([] { return pl::ElementoDeEstado::disponible(); }, 20s)) GTEST_SKIP() << "no hay bandeja";

  auto& a = lanzar();
  auto& p = *a.delegado->presencia;
  ASSERT_NE(p.item, nullptr);
  a.abrirConfiguracion();
  QWidget* configuracion = a.ventanaDeConfiguracion.get();
  ASSERT_TRUE(esperarConQt(
      [&] { return pruebas::ventanaConFoco() == configuracion->winId() && pruebas::enSuSitio(configuracion); }, 20s))
      << "la configuración no tomó el teclado";

  // A click on "Dock" (on its round button), as the user makes it.
  auto* dock = pruebas::hijo<QRadioButton>(configuracion, "lugarDock");
  ASSERT_NE(dock, nullptr);
  const QPoint boton = dock->mapToGlobal(QPoint(dock->height() / 2, dock->height() / 2));
  pruebas::salidaDe("xdotool mousemove " + std::to_string(boton.x()) + " " + std::to_string(boton.y()) + " click 1");
  ASSERT_TRUE(esperarConQt([&] { return a.delegado->anfitrion->lugar() == LugarDelEnlazor::dock; }, 20s))
      << "el clic no cambió el lugar";

  // Once the window manager has shown the panel's window and dealt with all
  // that came with it: behind, without the keyboard.
  ASSERT_TRUE(esperarConQt([&] { return p.ventana && pruebas::seVe(p.ventana->winId()); }, 20s))
      << "no salió la ventana del panel";
  QWidget* panel = p.ventana.get();
  ASSERT_TRUE(pruebas::esperarAlGestor(20s)) << "el gestor de ventanas no respondió";
  EXPECT_EQ(pruebas::ventanaConFoco(), configuracion->winId()) << "el teclado dejó la configuración";
  EXPECT_TRUE(pruebas::encima(configuracion->winId(), panel->winId())) << "la ventana del panel quedó delante";

  // Brought forward from its entry in the task bar, it is there, painted,
  // on the screen.
  pruebas::salidaDe("xdotool windowactivate --sync " + std::to_string(panel->winId()) + " mousemove 0 0");
  ASSERT_TRUE(esperarConQt([&] { return pruebas::encima(panel->winId(), configuracion->winId()); }, 20s))
      << "la ventana del panel no pasó delante";
  pruebas::Parecido visto;
  const bool pintada = esperarConQt(
      [&] {
        visto = pruebas::comparar(panel);
        return visto.total > 0 && visto.iguales >= visto.total * 95 / 100;
      },
      20s);
  EXPECT_TRUE(pintada) << visto.iguales << " de " << visto.total << " píxeles como el panel, " << visto.negros
                       << " negros";
  std::cout << "informe: la ventana del panel en pantalla: " << visto.iguales << " de " << visto.total
            << " píxeles como el panel, " << visto.negros << " negros" << std::endl;
}

}  // namespace
}  // namespace zv
