// The real tray: a private Xvfb with the trayer tray host, the host's
// status item embedded there, a real click on it with xdotool, and the
// panel shown below it and fully on screen; then the tray host ends (the
// panel comes in its window) and starts again (the icon is the way in
// again). The test process's own Qt runs offscreen, so the check runs in a
// child of this same executable on that display, which also runs trayer.

#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "EnElEscritorio.h"
#include "PruebaDeInterfaz.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using pruebas::esperarConQt;

constexpr const char* marcaDelHijo = "ZV_BANDEJA_EN_EL_ESCRITORIO";

// The tray host, on the display the process was given.
std::optional<pruebas::ProcesoDePrueba> lanzarBandeja() {
  return pruebas::ProcesoDePrueba::lanzar(
      {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "28"});
}

TEST(BandejaIntegracion, ElClicEnElIconoDeLaBandejaAbreElPanelDebajoYSinBandejaSaleSuVentana) {
  if (auto salto = pruebas::Escritorio::correrEnUnoNuevo(std::nullopt, {"trayer", "xdotool"}, marcaDelHijo,
                                                         "BandejaIntegracionHijo.EnElEscritorio"))
    GTEST_SKIP() << *salto;
}

class BandejaIntegracionHijo : public pruebas::PruebaDeInterfaz {};

TEST_F(BandejaIntegracionHijo, EnElEscritorio) {
  if (!std::getenv(marcaDelHijo)) GTEST_SKIP() << "solo dentro de la prueba de la bandeja";
  auto bandeja = lanzarBandeja();
  if (!bandeja) GTEST_SKIP() << "trayer no arrancó";
  pl::ElementoDeEstado::fijarDisponible(std::nullopt);
  if (!esperarConQt([] { return pl::ElementoDeEstado::disponible(); }, 5s)) GTEST_SKIP() << "no hay bandeja";

  auto& p = *lanzar().delegado->presencia;
  // Until the tray has taken the icon in, it stands at the screen's corner.
  auto enLaBandeja = [&] {
    return p.item && !p.item->geometria().isEmpty() && p.item->geometria().topLeft() != QPoint(0, 0);
  };
  ASSERT_TRUE(esperarConQt(enLaBandeja, 5s)) << "el icono no entró en la bandeja";
  // A window of the presence stands in only without a tray.
  EXPECT_EQ(p.ventana, nullptr);
  // A click on the icon, as the user makes it.
  auto clicEnElIcono = [&] {
    QPoint centro;
    // The tray maps the embedded icon a moment after it reports its place,
    // and may move it as it lays itself out: a press that lands before goes
    // to the tray, so it is tried a few times, each where the icon is then.
    for (int intento = 0; intento < 5 && !p.popover.mostrado(); ++intento) {
      centro = p.item->geometria().center();
      auto clic = pruebas::ProcesoDePrueba::lanzar(
          {"xdotool", "mousemove", std::to_string(centro.x()), std::to_string(centro.y()), "click", "1"});
      ASSERT_TRUE(clic);
      esperarConQt([&] { return p.popover.mostrado(); }, 1s);
      clic->esperar(5s);
    }
    ASSERT_TRUE(p.popover.mostrado()) << "el clic no abrió el panel (icono en " << centro.x() << "," << centro.y()
                                      << ")";
  };
  {
    SCOPED_TRACE("primer clic");
    clicEnElIcono();
  }
  const QRect icono = p.item->geometria();

  const QRect panel = p.popover.ventana()->geometry();
  const QRect pantalla = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(panel.width(), 340);
  EXPECT_GE(panel.top(), icono.bottom());
  EXPECT_TRUE(pantalla.contains(panel)) << panel.x() << "," << panel.y() << " " << panel.width() << "x"
                                        << panel.height();
  guardar(p.popover.ventana(), "panel-en-la-bandeja");

  // A second click on the icon while the popup is open closes it (the
  // popup takes the press) and does not open it again.
  auto otro = pruebas::ProcesoDePrueba::lanzar({"xdotool", "click", "1"});
  ASSERT_TRUE(otro);
  EXPECT_TRUE(esperarConQt([&] { return !p.popover.mostrado(); }, 5s));
  otro->esperar(5s);
  esperarConQt([] { return false; }, 300ms);
  EXPECT_FALSE(p.popover.mostrado());

  // The tray host ends: the panel comes in its window, said in the log. The
  // presence looks at the tray every second of its clock.
  auto esperarConElReloj = [&](auto condicion) {
    return esperarConQt(
        [&] {
          reloj.avanzar(100ms);
          return condicion();
        },
        15s);
  };
  auto lineas = [&](const std::string& texto) {
    int n = 0;
    for (const auto& l : registro.textos()) n += l == texto;
    return n;
  };
  bandeja.reset();
  ASSERT_TRUE(esperarConElReloj([&] { return p.ventana && p.ventana->isVisible(); })) << "no salió la ventana";
  EXPECT_EQ(lineas("Presencia: el escritorio se quedó sin bandeja del sistema; el panel se muestra en una ventana"), 1);

  // It comes back: the icon is in the tray again and the window goes.
  bandeja = lanzarBandeja();
  ASSERT_TRUE(bandeja);
  ASSERT_TRUE(esperarConElReloj([&] { return !p.ventana->isVisible() && enLaBandeja(); }))
      << "el panel no volvió al icono";
  EXPECT_EQ(lineas("Presencia: el escritorio vuelve a tener bandeja del sistema; el panel vuelve al icono"), 1);
  // The window that goes had the keyboard. Until the window system has
  // said where the focus went (Qt on X11 waits a moment for it to come
  // back), the application is still active, and the deactivation that then
  // comes closes a panel opened meanwhile; a user's click comes after it.
  ASSERT_TRUE(esperarConQt(
      [] {
        auto* foco = QGuiApplication::focusWindow();
        return !foco || foco->isVisible();
      },
      5s))
      << "el foco no dejó la ventana";
  reloj.avanzar(PresenciaDelEnlazor::esperaTrasCerrar);
  SCOPED_TRACE("clic con la bandeja de vuelta");
  clicEnElIcono();
}

}  // namespace
}  // namespace zv
