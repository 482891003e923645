/*
 * Drives the linking panel as a user would and checks what it draws. A test builds the model with
 * crear(), shows one or more panels on it through the fixture's panel(), then changes the model or
 * sends mouse and key events. Results are read back from child widgets found by object name, from
 * pixels, and from two counters fed by the panel's callbacks. A panel stays the same object while
 * the model changes, so the checks also cover its live updates. Where time matters, the test moves
 * reloj forward and calls asentar() before looking.
 */
#include <QShortcut>

#include "Anfitrion/Vistas/PanelDelEnlazor.h"
#include "Anfitrion/Vistas/Piezas.h"
#include "Plataforma/Fundacion/TextosLocalizados.h"
#include "PruebaDeInterfaz.h"
#include "comun/InterfacesDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using Estado = Anfitrion::Estado;

// Tests call crear() before panel(), which hands anfitrion to the panel. The callbacks capture the
// fixture, so a panel must not outlive it; the tests hold panels in local unique_ptrs, which are
// destroyed at the end of the body.
class PanelDelEnlazorPrueba : public pruebas::PruebaDeInterfaz {
 protected:
  // A panel on screen: in the popover (with a closing action) or in the
  // Dock place's window.
  std::unique_ptr<PanelDelEnlazor> panel(bool enVentana = false) {
    // In window mode the closing action is an empty std::function, which throws if called, so the
    // panel has to check it first. It also means that cierres can move only through a popover
    // panel.
    auto p = std::make_unique<PanelDelEnlazor>(
        anfitrion, enVentana, enVentana ? std::function<void()>() : [this] { ++cierres; }, [this] { ++aperturas; });
    p->show();
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(p.get()));
    // Qt gives window shortcuts to the active window, so the keyboard test depends on this
    // activation having finished.
    p->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(p.get()));
    return p;
  }
  // The colour at the centre of a child, as the panel draws it.
  static QColor centro(PanelDelEnlazor& p, QWidget* hijo) { return pixel(&p, hijo->mapTo(&p, hijo->rect().center())); }
  // Each channel must be within the margin by itself: with 24, a red of 100 matches 124 but not
  // 125, however close green and blue are.
  static bool parecido(QColor a, QColor b, int margen = 24) {
    return std::abs(a.red() - b.red()) <= margen && std::abs(a.green() - b.green()) <= margen &&
           std::abs(a.blue() - b.blue()) <= margen;
  }

  // GoogleTest builds a new fixture for each test, so both counters start from zero.
  int cierres = 0;
  int aperturas = 0;
};

TEST_F(PanelDelEnlazorPrueba, ElEstadoSeVeConSuPuntoSuTextoYElBotonDeLosPermisos) {
  auto& a = crear();
  struct Caso {
    Estado estado;
    bool pantalla, accesibilidad;
    bool verde;
    const char* texto;
    const char* primerBoton;
  };
  // The third and fifth rows differ in what a missing permission changes: without accessibility
  // the text stays "Preparando…" and just the button turns to "Dar permisos…", while without the
  // screen permission the waiting text is replaced too.
  const Caso casos[] = {
      {Estado::Conectado{"iPad de Ana"}, true, true, true, "Conectado: iPad de Ana", "Configuración…"},
      {Estado::Fallo{"puerto ocupado"}, true, true, false, "No se pudo compartir: puerto ocupado", "Configuración…"},
      {Estado::Arrancando{}, true, false, false, "Preparando…", "Dar permisos…"},
      {Estado::Esperando{}, true, true, false, "Lista para conectarse", "Configuración…"},
      {Estado::Esperando{}, false, true, false, "Faltan permisos para compartir la pantalla", "Dar permisos…"},
  };
  auto p = panel();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    // The panel follows the model without being built again.
    a.fijarEstado(c.estado);
    // Both permissions are set on each pass because the model keeps the previous row's values: the
    // third row leaves accessibility off, and the fourth expects "Configuración…".
    a.fijarPermisoDePantalla(c.pantalla);
    a.fijarPermisoDeAccesibilidad(c.accesibilidad);
    auto* estado = pruebas::hijo<EtiquetaRecortada>(p.get(), "estado");
    // The full text is compared, since the label may be showing a cut one.
    EXPECT_EQ(estado->textoCompleto().toStdString(), c.texto);
    EXPECT_EQ(pruebas::hijo<QAbstractButton>(p.get(), "configuracion")->text().toStdString(), c.primerBoton);
    const QColor punto = centro(*p, pruebas::hijo(p.get(), "punto"));
    EXPECT_EQ(parecido(punto, PanelDelEnlazor::colorConectado), c.verde) << punto.name().toStdString();
    if (!c.verde) {
      // Equal channels mean a pure grey, with no margin allowed.
      EXPECT_TRUE(punto.red() == punto.green() && punto.green() == punto.blue()) << "gris";
    }
  }
}

TEST_F(PanelDelEnlazorPrueba, LasDireccionesSeMuestranConSuLugarYSuPuertoYSinEllasNoHaySeccion) {
  auto& a = crear();
  // Emptied first, so that the height taken below is that of a panel without the section.
  a.fijarDirecciones({});
  auto p = panel();
  auto* seccion = pruebas::hijo(p.get(), "direcciones");
  EXPECT_FALSE(seccion->isVisible());
  const int sinDirecciones = p->alturaAjustada();

  a.fijarDirecciones({{"en0", "192.168.1.20"}, {"utun4", "10.6.0.2"}});
  EXPECT_TRUE(seccion->isVisible());
  EXPECT_GT(p->alturaAjustada(), sinDirecciones);
  auto filas = seccion->findChildren<QWidget*>("direccion");
  ASSERT_EQ(filas.size(), 2);
  // Expected by position: en0 gives the home name and the house, utun4 the WireGuard name and the
  // globe.
  const char* lugares[] = {"En casa", "Fuera de casa (WireGuard)"};
  const char* simbolos[] = {"house", "globe"};
  const char* ips[] = {"192.168.1.20", "10.6.0.2"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(filas[i]->findChild<EtiquetaRecortada*>("lugar")->textoCompleto().toStdString(), lugares[i]);
    EXPECT_EQ(filas[i]->findChild<SimboloDeFila*>()->nombre(), simbolos[i]);
    EXPECT_EQ(filas[i]->findChild<QLabel*>("ip")->text().toStdString(), ips[i]);
  }

  // A port of its own goes after each address.
  a.fijarPuerto(50000);
  // Searched again because the earlier list holds plain pointers, which would dangle if the change
  // of port had rebuilt the rows.
  filas = seccion->findChildren<QWidget*>("direccion");
  ASSERT_EQ(filas.size(), 2);
  EXPECT_EQ(filas[0]->findChild<QLabel*>("ip")->text().toStdString(), "192.168.1.20:50000");

  // With little room the place's name is cut, never the address.
  pl::fijarTablaDeTextos(std::map<std::string, std::string, std::less<>>{
      {"En casa", "En la casa de la montaña, junto al lago, con la red del vecino"}});
  // The long name is in the table just during this call, so the row has to take its text here. The
  // table is reset at once so that later texts are the usual ones.
  a.fijarDirecciones({{"en0", "192.168.100.200"}});
  pl::fijarTablaDeTextos(std::nullopt);
  asentar();
  auto* fila = seccion->findChild<QWidget*>("direccion");
  auto* lugar = fila->findChild<EtiquetaRecortada*>("lugar");
  auto* ip = fila->findChild<QLabel*>("ip");
  EXPECT_TRUE(lugar->text().endsWith(QChar(0x2026))) << lugar->text().toStdString();
  // A label at least as wide as its text has nothing cut off.
  EXPECT_GE(ip->width(), ip->fontMetrics().horizontalAdvance(ip->text()));
  EXPECT_EQ(p->width(), PanelDelEnlazor::ancho);
}

// The Mac's own addresses, read at start and at each check of the model,
// whatever network the machine running the tests has.
TEST_F(PanelDelEnlazorPrueba, LasDireccionesDeLaMacLleganAlPanelEnLaRevisionSiguiente) {
  using namespace pruebas::interfaces;
  using namespace std::chrono_literals;
  // Set before crear(), which takes the first reading. Of these four entries just en0's IPv4
  // address should become a row; loopback, the link entry and the IPv6 address should not.
  pl::InterfacesDeRed::fijar(
      {v4("lo0", "127.0.0.1", true, true), enlace("en0"), v4("en0", "192.168.1.20"), v6("en0", "fd00::20")});
  crear();
  auto p = panel();
  auto* seccion = pruebas::hijo(p.get(), "direcciones");
  const auto ips = [&] {
    std::vector<std::string> v;
    for (auto* fila : seccion->findChildren<QWidget*>("direccion"))
      v.push_back(fila->findChild<QLabel*>("ip")->text().toStdString());
    return v;
  };
  EXPECT_EQ(ips(), std::vector<std::string>{"192.168.1.20"});

  // A tunnel comes up and the wired address changes: shown at the next
  // check, not before.
  pl::InterfacesDeRed::fijar({v4("utun3", "10.8.0.2"), v4("en0", "192.168.1.21")});
  // One millisecond short of the interval must change nothing; the next millisecond completes it
  // exactly, and the check is due then.
  reloj.avanzar(Anfitrion::intervaloDeRevision - 1ms);
  asentar();
  EXPECT_EQ(ips(), std::vector<std::string>{"192.168.1.20"});
  reloj.avanzar(1ms);
  asentar();
  // en0 comes first although the tunnel was listed first, so the order is the panel's or the
  // model's and not that of the interfaces.
  EXPECT_EQ(ips(), (std::vector<std::string>{"192.168.1.21", "10.8.0.2"}));

  // All gone: no section.
  pl::InterfacesDeRed::fijar({v4("lo0", "127.0.0.1", true, true)});
  reloj.avanzar(Anfitrion::intervaloDeRevision);
  asentar();
  EXPECT_FALSE(seccion->isVisible());
}

TEST_F(PanelDelEnlazorPrueba, CopiarDejaSoloElCodigoYCierraElPopoverPeroNoLaVentana) {
  auto& a = crear();
  pl::Portapapeles::copiarTexto("algo de antes");
  auto p = panel();
  QTest::mouseClick(pruebas::hijo<QAbstractButton>(p.get(), "copiar"), Qt::LeftButton);
  // Comparing the whole contents with a one-element list shows that the earlier text is gone and
  // nothing was added beside the code.
  EXPECT_EQ(pl::Portapapeles::contenido(), std::vector<pl::ObjetoDelPortapapeles>{a.codigo()});
  EXPECT_EQ(cierres, 1);

  auto v = panel(true);
  // Needed because the first click already left the code in the clipboard; without it the next
  // check would pass even if this click copied nothing.
  pl::Portapapeles::copiarTexto("otra cosa");
  QTest::mouseClick(pruebas::hijo<QAbstractButton>(v.get(), "copiar"), Qt::LeftButton);
  EXPECT_EQ(pl::Portapapeles::texto(), a.codigo());
  EXPECT_EQ(cierres, 1);
}

TEST_F(PanelDelEnlazorPrueba, ComandoComaAbreLaConfiguracionAlMomentoYComandoQTermina) {
  crear();
  auto p = panel();
  // Qt reports the Mac's Command key as ControlModifier. The count is read with no asentar() in
  // between, so the opening must happen within the key press itself.
  QTest::keyClick(p.get(), Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(aperturas, 1);
  EXPECT_FALSE(pl::Aplicacion::terminando());
  QTest::keyClick(p.get(), Qt::Key_Q, Qt::ControlModifier);
  asentar();
  EXPECT_TRUE(pl::Aplicacion::terminando());
  // The terminate's end of the loop is not wanted here.
  QCoreApplication::removePostedEvents(qApp);
}

TEST_F(PanelDelEnlazorPrueba, LaFilaDeActualizacionesSeIluminaSoloSiEstanActivas) {
  auto& a = crear();
  ASSERT_FALSE(a.actualizaciones->activas);
  auto p = panel();
  auto* fila = pruebas::hijo<FilaResaltada>(p.get(), "actualizaciones");
  EXPECT_FALSE(fila->isEnabled());
  QTest::mouseMove(fila, fila->rect().center());
  EXPECT_EQ(fila->resalte(), 0);
  // Drawn at 0.45: its text is much fainter than the code's.
  const QImage imagen = fila->grab().toImage();
  // Starts at white and keeps the lowest brightness found along the row's middle line.
  int masOscuro = 255;
  for (int x = 38; x < fila->width() - 6; ++x)
    masOscuro = std::min(masOscuro, imagen.pixelColor(x, fila->height() / 2).value());
  // int(0.45 * 255) is 114, so the limit is 255 - 114 - 20 = 121. Black at 0.45 over white comes
  // out near 140 and passes; fully opaque black text would reach about 0 and fail.
  EXPECT_GT(masOscuro, 255 - int(0.45 * 255) - 20);

  // A plain field assignment sends no notice, hence the state change that follows.
  a.actualizaciones->activas = true;
  a.fijarEstado(Estado::Esperando{});  // any notice redraws
  ASSERT_TRUE(fila->isEnabled());
  // One pixel aside, because the pointer was already left at the centre while the row was
  // disabled.
  QTest::mouseMove(fila, fila->rect().center() + QPoint(1, 0));
  EXPECT_TRUE(fila->alPasar());
  EXPECT_DOUBLE_EQ(fila->resalte(), 0.14);
  // Press and release are sent apart so that the pressed highlight can be read between them.
  QTest::mousePress(fila, Qt::LeftButton, {}, fila->rect().center());
  EXPECT_DOUBLE_EQ(fila->resalte(), 0.26);
  QTest::mouseRelease(fila, Qt::LeftButton, {}, fila->rect().center());
  // The check closes the popover first.
  EXPECT_EQ(cierres, 1);

  auto* salir = pruebas::hijo<BotonDelPie>(p.get(), "salir");
  QTest::mouseMove(salir, salir->rect().center());
  EXPECT_TRUE(salir->encima());
  QTest::mouseMove(p.get(), QPoint(5, 5));
  EXPECT_FALSE(salir->encima());
}

TEST_F(PanelDelEnlazorPrueba, LaFotoTieneElAnchoElMargenDeArribaYLaPildoraMorada) {
  auto& a = crear();
  a.fijarDirecciones({{"en0", "192.168.1.20"}});
  auto p = panel();
  auto v = panel(true);
  guardar(p.get(), "panel-del-enlazor");
  EXPECT_EQ(p->grab().width(), PanelDelEnlazor::ancho);
  // 16 above the header (8 in the window), the 18-pt logo centred on the
  // 27-pt brand column.
  EXPECT_EQ(pruebas::hijo(p.get(), "logo")->mapTo(p.get(), QPoint()).y(), 16 + 4);
  // Half of 27 - 18 is 4.5, taken as 4, which puts the logo at 12 here and at 20 in the popover.
  EXPECT_EQ(pruebas::hijo(v.get(), "logo")->mapTo(v.get(), QPoint()).y(), 8 + 4);
  auto* copiar = pruebas::hijo(p.get(), "copiar");
  // Beside the text, inside the pill.
  const QColor relleno = pixel(p.get(), copiar->mapTo(p.get(), QPoint(4, copiar->height() / 2)));
  EXPECT_TRUE(parecido(relleno, BotonPildora::colorMorado, 6)) << relleno.name().toStdString();

  // A long failure text is cut, and the panel keeps its height.
  a.fijarEstado(Estado::Esperando{});
  // Measured with a short text; an equal height after 300 characters shows that the long one did
  // not wrap onto more lines.
  const int alto = p->alturaAjustada();
  a.fijarEstado(Estado::Fallo{std::string(300, 'x')});
  EXPECT_EQ(p->alturaAjustada(), alto);
  EXPECT_TRUE(pruebas::hijo<EtiquetaRecortada>(p.get(), "estado")->text().endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace zv
