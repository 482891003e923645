// The tray host ends while the user types in another program's window: a
// private Xvfb with icewm (its own task bar and tray off), trayer as the
// tray, and xedit standing in for the window the user is in. The panel's
// window comes, painted, without taking the keyboard from it, also when the
// user had minimized it; when the tray host is back the window goes and the
// editor still has the keyboard. The test process's own Qt runs offscreen,
// so the check runs in a child of this same executable on that display,
// which also runs trayer and xedit.

#include <cstdlib>
#include <fstream>

#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "Anfitrion/Vistas/PresenciaDelEnlazor.h"
#include "EnElEscritorio.h"
#include "PruebaDeInterfaz.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using pruebas::esperarConQt;

constexpr const char* marcaDeLaPerdida = "ZV_PERDIDA_DE_LA_BANDEJA_EN_EL_ESCRITORIO";

TEST(PerdidaDeLaBandejaIntegracion, LaVentanaDelPanelSaleSinQuitarleElTecladoAlEditor) {
  // Without its task bar icewm holds no tray of its own: trayer's is the
  // only one.
  pruebas::CarpetaTemporal carpeta;
  const auto preferencias = carpeta.ruta() / "preferences";
  std::ofstream(preferencias) << "ShowTaskBar=0\n";
  if (auto salto = pruebas::Escritorio::correrEnUnoNuevo(
          std::vector<std::string>{"icewm", "--config=" + preferencias.string()}, {"trayer", "xdotool", "xedit"},
          marcaDeLaPerdida, "PerdidaDeLaBandejaIntegracionHijo.EnElEscritorio"))
    GTEST_SKIP() << *salto;
}

class PerdidaDeLaBandejaIntegracionHijo : public pruebas::PruebaDeInterfaz {};

// The tray host along the screen's bottom edge, on the display the process
// was given.
std::optional<pruebas::ProcesoDePrueba> lanzarLaBandejaAbajo() {
  return pruebas::ProcesoDePrueba::lanzar(
      {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "24"});
}

TEST_F(PerdidaDeLaBandejaIntegracionHijo, EnElEscritorio) {
  if (!std::getenv(marcaDeLaPerdida)) GTEST_SKIP() << "solo dentro de la prueba de la pérdida de la bandeja";
  auto bandeja = lanzarLaBandejaAbajo();
  if (!bandeja) GTEST_SKIP() << "trayer no arrancó";
  pl::ElementoDeEstado::fijarDisponible(std::nullopt);
  if (!esperarConQt([] { return pl::ElementoDeEstado::disponible(); }, 20s)) GTEST_SKIP() << "no hay bandeja";

  auto& p = *lanzar().delegado->presencia;
  ASSERT_NE(p.item, nullptr);

  // The editor, brought to the front as the user does.
  auto editor = pruebas::ProcesoDePrueba::lanzar({"xedit"});
  if (!editor) GTEST_SKIP() << "xedit no arrancó";
  xcb_window_t ventanaDelEditor = XCB_WINDOW_NONE;
  ASSERT_TRUE(esperarConQt(
      [&] {
        ventanaDelEditor =
            std::strtoul(pruebas::salidaDe("xdotool search --onlyvisible --classname xedit").c_str(), nullptr, 10);
        return ventanaDelEditor != XCB_WINDOW_NONE;
      },
      20s))
      << "no salió el editor";
  pruebas::salidaDe("xdotool windowactivate --sync " + std::to_string(ventanaDelEditor));
  ASSERT_TRUE(esperarConQt([&] { return pruebas::ventanaActiva() == ventanaDelEditor; }, 20s))
      << "el editor no pasó a ser la ventana activa";

  // The presence looks at the tray every second of its clock.
  auto esperarConElReloj = [&](auto condicion) {
    return esperarConQt(
        [&] {
          reloj.avanzar(100ms);
          return condicion();
        },
        20s);
  };

  // The tray host ends: the panel's window comes in front, and once the
  // window manager has dealt with all the host asked of it, the editor
  // still has the keyboard.
  auto laBandejaSeVa = [&] {
    bandeja.reset();
    return esperarConElReloj([&] { return p.ventana && pruebas::seVe(p.ventana->winId()); });
  };
  ASSERT_TRUE(laBandejaSeVa()) << "no salió la ventana del panel";
  QWidget* panel = p.ventana.get();
  auto elEditorSigueConElTeclado = [&](const char* cuando) {
    SCOPED_TRACE(cuando);
    ASSERT_TRUE(pruebas::esperarAlGestor(20s)) << "el gestor de ventanas no respondió";
    EXPECT_EQ(pruebas::ventanaActiva(), ventanaDelEditor) << "la ventana del panel le quitó el teclado al editor";
    EXPECT_NE(pruebas::ventanaConFoco(), panel->winId());
    EXPECT_TRUE(pruebas::encima(panel->winId(), ventanaDelEditor)) << "la ventana del panel quedó detrás del editor";
  };
  elEditorSigueConElTeclado("la primera vez");
  // On the screen, painted.
  pruebas::Parecido visto;
  EXPECT_TRUE(esperarConQt(
      [&] {
        visto = pruebas::comparar(panel);
        return visto.total > 0 && visto.iguales >= visto.total * 95 / 100;
      },
      20s))
      << visto.iguales << " de " << visto.total << " píxeles como el panel, " << visto.negros << " negros";

  // The user minimizes it and goes back to the editor; the tray host comes
  // back: the window goes, and the keyboard stays where it was.
  pruebas::salidaDe("xdotool windowminimize --sync " + std::to_string(panel->winId()));
  pruebas::salidaDe("xdotool windowactivate --sync " + std::to_string(ventanaDelEditor));
  ASSERT_TRUE(esperarConQt([&] { return pruebas::ventanaActiva() == ventanaDelEditor; }, 20s));
  bandeja = lanzarLaBandejaAbajo();
  ASSERT_TRUE(bandeja);
  ASSERT_TRUE(esperarConElReloj([&] { return !panel->isVisible() && !pruebas::seVe(panel->winId()); }))
      << "la ventana del panel no se fue";
  ASSERT_TRUE(pruebas::esperarAlGestor(20s)) << "el gestor de ventanas no respondió";
  EXPECT_EQ(pruebas::ventanaActiva(), ventanaDelEditor) << "el editor no tiene el teclado con la bandeja de vuelta";

  // It ends again: the window comes out of the minimized state the same way.
  ASSERT_TRUE(laBandejaSeVa()) << "la ventana minimizada no volvió a salir";
  EXPECT_FALSE(panel->isMinimized());
  elEditorSigueConElTeclado("tras minimizarla");
}

}  // namespace
}  // namespace zv
