/*
 * Drives the settings window as a user would, with clicks and keys, and checks the widgets against
 * the model, the stored preferences and the platform services. The fixture opens a real
 * VentanaDeConfiguracion on the model in anfitrion and finds its controls by object name. Control
 * runs both ways: a user's action must reach the model and the preferences, while a change in the
 * model must show in the widgets without being written back as if the user had made it. The last
 * test covers the parsing of the port by itself.
 */
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>

#include "Anfitrion/Vistas/AnfitrionApp.h"
#include "Anfitrion/Vistas/ConfiguracionView.h"
#include "Plataforma/Servicios/Permisos.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "PruebaDeInterfaz.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using P = Anfitrion::Propiedad;
using Pn = PanelDeConfiguracion;

class ConfiguracionViewPrueba : public pruebas::PruebaDeInterfaz {
 protected:
  // The settings window as the scene opens it.
  ConfiguracionView& abrir() {
    // A test that must prepare the model first calls crear itself; otherwise it is made here.
    // Later calls reuse both the model and the window.
    if (!anfitrion) crear();
    if (!ventana) ventana = std::make_unique<VentanaDeConfiguracion>(anfitrion);
    ventana->abrir();
    EXPECT_TRUE(QTest::qWaitForWindowActive(ventana.get()));
    return *ventana->contenido();
  }
  // The window works on the model held by the base class, so it is destroyed while that part of
  // the fixture still exists.
  ~ConfiguracionViewPrueba() override { ventana.reset(); }

  QListWidget* barra() { return pruebas::hijo<QListWidget>(ventana.get(), "barraLateral"); }
  // The rows follow the order of the enumeration, so int(p) is the row. visualItemRect gives
  // viewport coordinates, which is why the click goes to the viewport and not to the list.
  void clic(Pn p, Qt::KeyboardModifiers m = {}) {
    auto* b = barra();
    QTest::mouseClick(b->viewport(), Qt::LeftButton, m, b->visualItemRect(b->item(int(p))).center());
  }
  // The pages are in the same order as the rows, so the result can be compared with int(p).
  int pagina() { return pruebas::hijo<QStackedWidget>(ventana.get(), "paginas")->currentIndex(); }
  std::optional<std::string> guardado() { return preferencias().texto(ConfiguracionView::claveDelPanel); }
  template <class W>
  W* control(const char* nombre) {
    return pruebas::hijo<W>(ventana.get(), nombre);
  }
  // Types into a field and presses Return.
  void escribir(const char* campo, const QString& texto, bool conRetorno = true) {
    auto* f = control<QLineEdit>(campo);
    f->setFocus();
    // With the old text selected, the first key typed replaces it.
    f->selectAll();
    QTest::keyClicks(f, texto);
    // With no keys to type, the selected text would stay, so it is cleared directly.
    if (texto.isEmpty()) f->clear();
    if (conRetorno) QTest::keyClick(f, Qt::Key_Return);
  }

  // A click on a check box or radio button, on its indicator.
  static void pulsar(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2)); }

  std::unique_ptr<VentanaDeConfiguracion> ventana;
};

TEST_F(ConfiguracionViewPrueba, AbreEnElUltimoPanelOEnPermisosSiFaltaUno) {
  struct Caso {
    bool accesibilidad;
    std::optional<std::string> guardado;
    Pn abre;
    const char* titulo;
  };
  // A missing permission wins over the stored panel. "otra" names no panel, so General opens, as
  // it does when nothing is stored.
  const Caso casos[] = {
      {true, "sonido", Pn::sonido, "Sonido"},      {true, std::nullopt, Pn::general, "General"},
      {true, "General", Pn::general, "General"},   {true, "otra", Pn::general, "General"},
      {false, "sonido", Pn::permisos, "Permisos"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.guardado.value_or("(nada)"));
    pl::Permisos::fijarAccesibilidad(c.accesibilidad);
    crear();
    // The preferences outlast each round, so the case with nothing stored has to remove the value
    // left by the one before.
    if (c.guardado)
      preferencias().fijar(ConfiguracionView::claveDelPanel, *c.guardado);
    else
      preferencias().quitar(ConfiguracionView::claveDelPanel);
    auto& v = abrir();
    EXPECT_EQ(v.panel(), c.abre);
    EXPECT_EQ(pagina(), int(c.abre));
    EXPECT_EQ(barra()->selectionModel()->selectedRows().value(0).row(), int(c.abre));
    EXPECT_EQ(ventana->windowTitle().toStdString(), c.titulo);
    // The panel that opened is stored at once, so "otra" gives way to General's own key and a
    // missing permission replaces "sonido".
    EXPECT_EQ(guardado(), std::string(texto(c.abre)));
    ventana->close();
    // The window is released before the next round makes a new model.
    ventana.reset();
  }
}

TEST_F(ConfiguracionViewPrueba, CadaClicEnLaBarraGuardaSuPanelYVaciarLaSeleccionMuestraGeneral) {
  // Starts from a stored panel, which the first click in the loop must overwrite.
  preferencias().fijar(ConfiguracionView::claveDelPanel, std::string("pantalla"));
  auto& v = abrir();
  for (auto p : panelesDeConfiguracion) {
    clic(p);
    EXPECT_EQ(guardado(), std::string(texto(p)));
    EXPECT_EQ(pagina(), int(p));
    EXPECT_EQ(ventana->windowTitle().toStdString(), titulo(p));
  }
  // A Ctrl-click empties the selection but leaves the current row.
  clic(Pn::sonido, Qt::ControlModifier);
  // The chosen panel, the current row and the visible page now differ: there is no panel, the row
  // stays on sound, and the page falls back to General.
  EXPECT_EQ(v.panel(), std::nullopt);
  EXPECT_EQ(barra()->currentRow(), int(Pn::sonido));
  EXPECT_EQ(pagina(), int(Pn::general));
  EXPECT_EQ(ventana->windowTitle(), "General");
  // An empty selection is not stored, so the next opening still goes to the sound panel.
  EXPECT_EQ(guardado(), "sonido");
}

TEST_F(ConfiguracionViewPrueba, LaVentanaTieneTamanoFijoYLaBarraNoSeEsconde) {
  abrir();
  clic(Pn::conexion);
  // Taken with Connection chosen; the colour checks below read from this one picture.
  const QImage foto = ventana->grab().toImage();
  guardar(ventana.get(), "configuracion");
  EXPECT_EQ(foto.size(), QSize(760, 520));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(ventana->minimumSize(), ventana->maximumSize());
  EXPECT_EQ(barra()->width(), 190);
  EXPECT_TRUE(ventana->findChildren<QToolButton*>("alternarBarra").isEmpty());
  // The highlight sits on the chosen row and on no other.
  auto tono = [&](Pn p) {
    const QRect r = barra()->visualItemRect(barra()->item(int(p)));
    // The point is 12 pixels in from the row's right edge, away from symbol and title, and is
    // mapped to the window because the picture covers all of it.
    return foto.pixelColor(barra()->viewport()->mapTo(ventana.get(), QPoint(r.right() - 12, r.center().y())));
  };
  // The colours are compared with each other, not with fixed values, so the check does not depend
  // on the exact palette.
  EXPECT_NE(tono(Pn::conexion), tono(Pn::general));
  EXPECT_EQ(tono(Pn::general), tono(Pn::sonido));
}

TEST_F(ConfiguracionViewPrueba, LaFilaElegidaEsUnaSolaPiezaConSuSimboloEnElColorDelTexto) {
  abrir();
  clic(Pn::general);
  auto* b = barra();
  const QRect fila = b->visualItemRect(b->item(int(Pn::general)));
  // Grabs only the given row, so changes elsewhere in the sidebar cannot alter the comparison.
  auto foto = [&] { return b->viewport()->grab(fila).toImage(); };
  // The keyboard focus in the sidebar adds no frame to the chosen row.
  b->clearFocus();
  // The picture without focus comes first; the one with focus must match it pixel for pixel.
  const QImage sinFoco = foto();
  b->setFocus();
  ASSERT_TRUE(b->hasFocus());
  EXPECT_EQ(foto(), sinFoco);
  // The chosen row's symbol is light on the highlight; another row's dark.
  auto claroMaximo = [&](QListWidgetItem* i) {
    const QRect r = b->visualItemRect(i);
    // Only the left 44 pixels of the row, the part with the symbol.
    const QImage imagen = b->viewport()->grab(QRect(r.left(), r.top(), 44, r.height())).toImage();
    int claro = 0, oscuro = 255;
    for (int y = 0; y < imagen.height(); ++y)
      for (int x = 0; x < imagen.width(); ++x) {
        // value() is the brightness from 0 to 255; one pass finds the brightest and the darkest
        // pixel.
        claro = std::max(claro, imagen.pixelColor(x, y).value());
        oscuro = std::min(oscuro, imagen.pixelColor(x, y).value());
      }
    return std::pair(claro, oscuro);
  };
  // The first of the pair is the brightest pixel, which matters on the dark highlight; the second
  // is the darkest, which matters on the light row.
  EXPECT_GT(claroMaximo(b->item(int(Pn::general))).first, 240);
  EXPECT_LT(claroMaximo(b->item(int(Pn::sonido))).second, 80);
}

TEST_F(ConfiguracionViewPrueba, AlVolverALaAppLeeOtraVezElEstadoDeLaTapa) {
  auto& a = crear();
  const auto tapa = pl::ServicioDeApp::demonio(Anfitrion::listaDeLaTapa);
  // With approval required, switching the option on leaves it in state 2, waiting for the user,
  // instead of 1.
  pl::ServicioDeApp::fijarAprobacionPedida(tapa.clave(), true);
  a.cambiarTapaCerrada(true);
  ASSERT_EQ(a.tapaCerrada(), 2);
  abrir();
  clic(Pn::general);
  auto* fila = control<QPushButton>("abrirAjustesDeLaTapa");
  EXPECT_TRUE(fila->isVisible());
  // Clears the notices of the set-up, so that the counts below begin at zero.
  avisos.clear();

  // Approved in System Settings, then back to the application.
  pl::ServicioDeApp::aprobar(tapa.clave());
  pl::ActivacionDeLaAplicacion::desactivar();
  // The return to the application is what makes the model read the service again; the approval by
  // itself does not change the open window.
  pl::ActivacionDeLaAplicacion::reactivar();
  asentar();
  EXPECT_EQ(a.tapaCerrada(), 1);
  EXPECT_EQ(avisos[P::tapaCerrada], 1);
  EXPECT_TRUE(control<QCheckBox>("tapa")->isChecked());
  EXPECT_FALSE(fila->isVisible());

  pl::ActivacionDeLaAplicacion::desactivar();
  pl::ActivacionDeLaAplicacion::reactivar();
  asentar();
  // Nothing changed this time, so reading the state again sends no second notice.
  EXPECT_EQ(avisos[P::tapaCerrada], 1);
}

TEST_F(ConfiguracionViewPrueba, ElPuertoSoloCambiaConUnNumeroValidoYVuelveAlQueRige) {
  auto& a = crear();
  a.fijarDirecciones({{"en0", "192.168.1.20"}});
  abrir();
  clic(Pn::general);
  EXPECT_EQ(control<QLineEdit>("nombre")->text(), "Mac de Doz");
  EXPECT_EQ(control<QLineEdit>("puerto")->text(), "47820");
  EXPECT_TRUE(control<QLabel>("pieDelPuerto")->text().endsWith("(192.168.1.20:47820)."));

  struct Caso {
    QString texto;
    std::uint16_t puerto;
  };
  // The cases run in order and each starts from the port left by the last. "50000" is taken;
  // "1023" and "80" are numbers but too low, "70000" does not fit in 16 bits, and "-000" reads as
  // 0 and is refused too. "+006000" is taken as 6000.
  const Caso casos[] = {{"50000", 50000}, {"1023", 50000},  {"80", 50000}, {"abc", 50000},  {"70000", 50000},
                        {"-5", 50000},    {" 5000", 50000}, {"", 50000},   {"-000", 50000}, {"+006000", 6000}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto.toStdString());
    escribir("puerto", c.texto);
    EXPECT_EQ(a.puerto(), c.puerto);
    // After Return the field shows the port in force, not the typed text: "abc" turns back into
    // 50000 and "+006000" becomes "6000".
    EXPECT_EQ(control<QLineEdit>("puerto")->text(), QString::number(c.puerto));
  }
  EXPECT_EQ(preferencias().entero("puerto"), 6000);
  EXPECT_TRUE(control<QLabel>("pieDelPuerto")->text().endsWith("(192.168.1.20:6000)."));
  clic(Pn::conexion);
  // The address carries the port here because it is no longer the default; with 47820 the label
  // shows only the address.
  EXPECT_EQ(ventana->findChild<QLabel*>("direccion")->text(), "192.168.1.20:6000");

  // An edit left without Return is gone when General shows again.
  clic(Pn::general);
  // Typed without Return, so neither the model nor the preferences get 51000.
  escribir("puerto", "51000", false);
  clic(Pn::conexion);
  clic(Pn::general);
  EXPECT_EQ(control<QLineEdit>("puerto")->text(), "6000");
  EXPECT_EQ(a.puerto(), 6000);
}

TEST_F(ConfiguracionViewPrueba, ElNombreSeGuardaConReturnYNoAlSalirDelCampo) {
  auto& a = crear();
  abrir();
  clic(Pn::general);
  escribir("nombre", "  Oficina  ", false);
  // Moving the focus makes a QLineEdit emit editingFinished, so saving on that signal would store
  // the name here.
  control<QLineEdit>("puerto")->setFocus();
  asentar();
  EXPECT_EQ(a.nombre(), "Mac de Doz");
  escribir("nombre", "  Oficina  ");
  EXPECT_EQ(a.nombre(), "Oficina");
  EXPECT_EQ(preferencias().texto("nombre"), "Oficina");
  // The stored name is trimmed, but the field keeps what was typed, spaces included.
  EXPECT_EQ(control<QLineEdit>("nombre")->text(), "  Oficina  ");
  avisos.clear();
  // The same name as the one in force once trimmed, so it must not count as a change.
  escribir("nombre", "Oficina");
  EXPECT_EQ(avisos[P::estado], 0) << "no restart";
}

TEST_F(ConfiguracionViewPrueba, LosInterruptoresMuestranElEstadoDelSistemaYSoloElUsuarioRegistra) {
  auto& a = crear();
  abrir();
  clic(Pn::general);
  auto* tapa = control<QCheckBox>("tapa");
  auto* inicio = control<QCheckBox>("abreAlIniciar");
  auto* fila = control<QPushButton>("abrirAjustesDeLaTapa");
  const auto servicio = pl::ServicioDeApp::demonio(Anfitrion::listaDeLaTapa);
  // Drawing the model's value registers nothing.
  for (int estado : {0, 1, 2, 3}) {
    // Sets the value in the model as a reading of the system would. States 1 and 2 show the box
    // checked, and only 2 shows the row that leads to the settings.
    a.fijarTapaCerrada(estado);
    EXPECT_EQ(tapa->isChecked(), estado == 1 || estado == 2) << estado;
    EXPECT_EQ(fila->isVisible(), estado == 2) << estado;
  }
  a.fijarAbreAlIniciar(true);
  EXPECT_TRUE(inicio->isChecked());
  // Had the box taken the model's change for a click, the service would be registered by now.
  EXPECT_EQ(servicio.estado(), pl::EstadoDelServicio::noRegistrado);
  EXPECT_EQ(pl::ServicioDeApp::appPrincipal().estado(), pl::EstadoDelServicio::noRegistrado);
  // Both options go back to off, so that the clicks below switch them on.
  a.fijarTapaCerrada(0);
  a.fijarAbreAlIniciar(false);

  // Approval required: on, the row, and the Login Items page once; the
  // button opens it again.
  pl::ServicioDeApp::fijarAprobacionPedida(servicio.clave(), true);
  pulsar(tapa);
  EXPECT_EQ(a.tapaCerrada(), 2);
  EXPECT_TRUE(tapa->isChecked());
  EXPECT_TRUE(fila->isVisible());
  EXPECT_EQ(pl::ServicioDeApp::vecesAbiertosLosAjustes(), 1);
  QTest::mouseClick(fila, Qt::LeftButton);
  EXPECT_EQ(pl::ServicioDeApp::vecesAbiertosLosAjustes(), 2);

  // A registration that throws: the failure shows, the toggle follows the
  // status read back.
  pl::ServicioDeApp::fijarFallo(servicio.clave(), pl::ErrorDeServicio(1, "Operación no permitida"));
  pulsar(tapa);
  EXPECT_EQ(a.textoDelEstado(), "No se pudo compartir: Operación no permitida");
  // Uses the rule from the loop above on the state read back, so the box cannot show something the
  // system does not confirm.
  EXPECT_EQ(tapa->isChecked(), a.tapaCerrada() == 1 || a.tapaCerrada() == 2);

  // A refused login item puts the toggle back.
  pl::ServicioDeApp::fijarFallo("mainApp", pl::ErrorDeServicio(1, "No"));
  pulsar(inicio);
  EXPECT_FALSE(inicio->isChecked());
  // The model stays off as well, so the box and the model agree.
  EXPECT_FALSE(a.abreAlIniciar());
}

TEST_F(ConfiguracionViewPrueba, ElLugarSeEligeConLosBotonesDeRadio) {
  auto& a = crear();
  std::vector<LugarDelEnlazor> lugares;
  // Collects every change of place the model announces, to count them afterwards.
  a.alCambiarDeLugar = [&](LugarDelEnlazor l) { lugares.push_back(l); };
  abrir();
  clic(Pn::general);
  auto* dock = control<QRadioButton>("lugarDock");
  pulsar(dock);
  EXPECT_EQ(a.lugar(), LugarDelEnlazor::dock);
  EXPECT_EQ(preferencias().texto("lugarDelEnlazor"), "dock");
  // A click on the button already chosen must not announce the change a second time.
  pulsar(dock);
  ASSERT_EQ(lugares.size(), 1u);
  EXPECT_EQ(lugares[0], LugarDelEnlazor::dock);
}

TEST_F(ConfiguracionViewPrueba, ConexionMuestraElCodigoLasDireccionesYLoCopia) {
  auto& a = crear();
  a.fijarDirecciones({{"en0", "192.168.1.20"}, {"utun4", "10.6.0.2"}});
  abrir();
  clic(Pn::conexion);
  EXPECT_EQ(control<QLabel>("codigo")->text().toStdString(), a.codigo());
  auto* copiar = control<QToolButton>("copiar");
  EXPECT_EQ(copiar->toolTip(), "Copiar código");
  EXPECT_EQ(copiar->accessibleName(), "Copiar");
  const auto direcciones = ventana->findChildren<QLabel*>("direccion");
  ASSERT_EQ(direcciones.size(), 2);
  // The caption of each address is found through the form layout of its parent, so the addresses
  // have to be rows of a QFormLayout.
  auto* formulario = qobject_cast<QFormLayout*>(direcciones[0]->parentWidget()->layout());
  ASSERT_NE(formulario, nullptr);
  const char* lugares[] = {"En casa", "Fuera de casa (WireGuard)"};
  // The en0 address goes under the home caption and the utun4 one under WireGuard. Neither shows a
  // port, because the default one is in use.
  const char* textos[] = {"192.168.1.20", "10.6.0.2"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(direcciones[i]->text().toStdString(), textos[i]);
    auto* etiqueta = qobject_cast<QLabel*>(formulario->labelForField(direcciones[i]));
    ASSERT_NE(etiqueta, nullptr);
    EXPECT_EQ(etiqueta->text().toStdString(), lugares[i]);
  }
  // Puts something else on the clipboard first, so the code found there can only come from the
  // click.
  pl::Portapapeles::copiarTexto("antes");
  QTest::mouseClick(copiar, Qt::LeftButton);
  // The whole content is compared: the code must be alone, with no second object beside it.
  EXPECT_EQ(pl::Portapapeles::contenido(), std::vector<pl::ObjetoDelPortapapeles>{a.codigo()});
}

TEST_F(ConfiguracionViewPrueba, CambiarElCodigoLoGuardaAntesYSiNoSePuedeSigueElAnterior) {
  auto& a = crear();
  abrir();
  clic(Pn::conexion);
  auto* cambiar = control<QPushButton>("cambiarCodigo");
  const std::string viejo = a.codigo();
  QTest::mouseClick(cambiar, Qt::LeftButton);
  const std::string nuevo = a.codigo();
  EXPECT_NE(nuevo, viejo);
  // The code is nine characters long with a hyphen at index 4, so four characters stand on each
  // side.
  ASSERT_EQ(nuevo.size(), 9u);
  EXPECT_EQ(nuevo[4], '-');
  // The keychain already holds the new code when the label shows it.
  EXPECT_EQ(Llavero::leer(Anfitrion::cuentaDelCodigo), nuevo);
  EXPECT_EQ(control<QLabel>("codigo")->text().toStdString(), nuevo);
  EXPECT_FALSE(control<QLabel>("falloDelCodigo")->isVisible());

  // From here on each write to the keychain fails, while reading still works.
  pl::ElementosDelLlavero::fijarFalloDeEscritura(pl::EstadoDelLlavero::entradaSalida);
  QTest::mouseClick(cambiar, Qt::LeftButton);
  // The model, the keychain and the label must all keep the same code; if only one moved on, the
  // code shown would not be the one that is stored.
  EXPECT_EQ(a.codigo(), nuevo);
  EXPECT_EQ(Llavero::leer(Anfitrion::cuentaDelCodigo), nuevo);
  EXPECT_EQ(control<QLabel>("codigo")->text().toStdString(), nuevo);
  EXPECT_TRUE(control<QLabel>("falloDelCodigo")->isVisible());
  EXPECT_TRUE(registro.contiene("No se pudo guardar el código nuevo en el llavero; sigue el anterior"));
  // nuevo is the code still in force, so no line of the log may carry it.
  for (const auto& l : registro.textos()) EXPECT_EQ(l.find(nuevo), std::string::npos) << "el código no se anota";
}

TEST_F(ConfiguracionViewPrueba, LosPermisosMuestranPermitidoOElBotonQuePide) {
  struct Caso {
    bool pantalla, accesibilidad;
  };
  auto& a = crear();
  abrir();
  // isVisible is false for widgets on a hidden page, so the permissions page has to be showing
  // before the checks.
  clic(Pn::permisos);
  auto* pie = control<QLabel>("pieDePermisos");
  for (auto c : {Caso{false, false}, Caso{true, false}, Caso{true, true}}) {
    // The values go straight into the model, without asking the system.
    a.fijarPermisoDePantalla(c.pantalla);
    a.fijarPermisoDeAccesibilidad(c.accesibilidad);
    auto* fp = control<QWidget>("filaDePantalla");
    auto* fa = control<QWidget>("filaDeAccesibilidad");
    EXPECT_EQ(fp->findChild<QWidget*>("permitido")->isVisible(), c.pantalla);
    EXPECT_EQ(fp->findChild<QPushButton*>("abrirAjustes")->isVisible(), !c.pantalla);
    EXPECT_EQ(fa->findChild<QWidget*>("permitido")->isVisible(), c.accesibilidad);
    // The footer goes away only once both permissions are granted; with one of them it stays.
    EXPECT_EQ(pie->isVisible(), !(c.pantalla && c.accesibilidad));
  }
  // "Permitido" is green.
  auto* verde = control<QWidget>("filaDePantalla")->findChild<QLabel*>("textoPermitido");
  const QImage imagen = verde->grab().toImage();
  bool hayVerde = false;
  for (int x = 0; x < imagen.width() && !hayVerde; ++x)
    for (int y = 0; y < imagen.height() && !hayVerde; ++y) {
      const QColor c = imagen.pixelColor(x, y);
      // One clearly green pixel is enough, as smoothing blends the edges of the letters. A pixel
      // of (40, 160, 70) passes, with 120 over red and 90 over blue; a grey one does not.
      hayVerde = c.green() > c.red() + 60 && c.green() > c.blue() + 40;
    }
  EXPECT_TRUE(hayVerde);
}

TEST_F(ConfiguracionViewPrueba, PedirUnPermisoQueNoLlegaAbreSuPaginaDeAjustesYElSondeoLoMuestra) {
  pl::Permisos::fijarGrabacionDePantalla(false);
  pl::Permisos::fijarAccesibilidad(false);
  auto& a = crear();
  // With a permission missing the window opens on the permissions panel, so no click in the
  // sidebar is needed.
  abrir();
  auto* fp = control<QWidget>("filaDePantalla");
  auto* fa = control<QWidget>("filaDeAccesibilidad");
  QTest::mouseClick(fp->findChild<QPushButton*>("abrirAjustes"), Qt::LeftButton);
  QTest::mouseClick(fa->findChild<QPushButton*>("abrirAjustes"), Qt::LeftButton);
  // One page for each click and in the order of the clicks, so each button leads to its own
  // permission.
  EXPECT_EQ(
      pl::AperturaDeURLs::abiertas(),
      (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
                                "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
  // Each request also asked the system once, besides opening the page.
  EXPECT_EQ(pl::Permisos::avisosDeGrabacion(), 1);
  EXPECT_EQ(pl::Permisos::avisosDeAccesibilidad(), 1);

  // Granted in System Settings: the next poll shows it, with no click.
  pl::Permisos::fijarAccesibilidad(true);
  // One polling interval later the model has read the permissions again; asentar lets the change
  // reach the widgets.
  reloj.avanzar(Anfitrion::intervaloDeRevision);
  asentar();
  EXPECT_TRUE(fa->findChild<QWidget*>("permitido")->isVisible());
  // Screen recording is still missing, so the footer stays.
  EXPECT_TRUE(control<QLabel>("pieDePermisos")->isVisible());
  pl::Permisos::fijarGrabacionDePantalla(true);
  reloj.avanzar(Anfitrion::intervaloDeRevision);
  asentar();
  EXPECT_FALSE(control<QLabel>("pieDePermisos")->isVisible());

  // Asking for one already granted opens nothing.
  pl::AperturaDeURLs::reiniciar();
  // Only the model says it is missing, which brings the button back; the system still has it
  // granted, so the click finds nothing to open.
  a.fijarPermisoDePantalla(false);
  QTest::mouseClick(fp->findChild<QPushButton*>("abrirAjustes"), Qt::LeftButton);
  EXPECT_TRUE(pl::AperturaDeURLs::abiertas().empty());
}

TEST_F(ConfiguracionViewPrueba, PantallaYSonidoEscribenSoloLoQueElUsuarioElige) {
  // Clears the devices already present, so that the positions in the list below are known.
  pl::HardwareDeSonido::quitarTodos();
  pl::HardwareDeSonido::agregar({"uid-a", "Altavoces A", 2, 0});
  // The id is kept to unplug this device later.
  const auto b = pl::HardwareDeSonido::agregar({"uid-b", "Auriculares B", 2, 0});
  auto& a = crear();
  abrir();
  clic(Pn::pantalla);
  auto* monitor = control<QComboBox>("monitor");
  EXPECT_EQ(monitor->currentText(), "Apagado");
  clic(Pn::sonido);
  auto* sonido = control<QComboBox>("sonido");
  auto* microfono = control<QCheckBox>("microfono");
  auto* suenaEn = control<QComboBox>("suenaEn");
  EXPECT_EQ(sonido->currentText(), "El de la Mac");
  EXPECT_FALSE(microfono->isChecked());
  EXPECT_EQ(suenaEn->currentText(), "Salida predeterminada");
  EXPECT_FALSE(suenaEn->isEnabled());
  // The default output comes first and the two devices follow in the order they were added, so
  // uid-b is at index 2.
  ASSERT_EQ(suenaEn->count(), 3);
  EXPECT_EQ(suenaEn->itemText(1), "Altavoces A");
  EXPECT_EQ(suenaEn->itemText(2), "Auriculares B");
  // Filling the list must not store a choice the user has not made.
  EXPECT_FALSE(preferencias().texto("dispositivoDelMicrofono").has_value());

  pulsar(microfono);
  EXPECT_TRUE(suenaEn->isEnabled());
  // Qt emits activated only for a choice by the user, not when code sets the index, so the test
  // emits it itself.
  suenaEn->activated(2);  // as the user's choice in the list
  EXPECT_EQ(preferencias().texto("dispositivoDelMicrofono"), "uid-b");
  pulsar(microfono);
  EXPECT_FALSE(suenaEn->isEnabled());
  // Switching the microphone off disables the list but keeps the chosen device, ready for the next
  // time.
  EXPECT_EQ(suenaEn->currentText(), "Auriculares B");
  EXPECT_EQ(preferencias().texto("dispositivoDelMicrofono"), "uid-b");

  // Unplugged: no option chosen, the uid stays; a new device shows on the
  // next building of the list.
  pl::HardwareDeSonido::quitar(b);
  pl::HardwareDeSonido::agregar({"uid-c", "Virtual C", 2, 0});
  // Leaving the panel and coming back builds the list again from the devices now present.
  clic(Pn::pantalla);
  clic(Pn::sonido);
  // The stored uid-b matches no entry, so none is chosen. Falling back to the default would hide
  // that the stored device is missing.
  EXPECT_EQ(suenaEn->currentIndex(), -1);
  // With B gone, the list is the default output, A and C, which puts C at index 2.
  EXPECT_EQ(suenaEn->itemText(2), "Virtual C");
  EXPECT_EQ(a.dispositivoDelMicrofonoDelVisor(), "uid-b");

  // An unknown sound value shows no choice and stays until one is made.
  a.fijarSonidoQueSeManda("otro");
  EXPECT_EQ(sonido->currentIndex(), -1);
  // Showing the unknown value did not overwrite it.
  EXPECT_EQ(preferencias().texto("sonidoQueSeManda"), "otro");
  sonido->activated(1);
  EXPECT_EQ(a.sonidoQueSeManda(), "ninguno");

  // The monitor mode is written; the monitors are not switched now.
  clic(Pn::pantalla);
  monitor->activated(1);
  EXPECT_EQ(a.monitorDuranteSesion(), MonitoresFisicos::Modo::espejo);
  EXPECT_EQ(preferencias().texto("monitorDuranteSesion"), "espejo");
  // No physical monitor was noted as switched off, so the choice only changed the setting.
  EXPECT_TRUE(MonitoresFisicos::apagadosAnotados().empty());
}

// The parser takes an optional sign and digits that give a value from 0 to 65535. The lower limit
// for a usable port is not applied here: "0" and "-000" read as 0, and the settings field then
// refuses them.
TEST(LeerPuerto, SoloUnSignoYCifras) {
  // A minus sign passes only when the value is zero. Spaces, separators and a sign alone are
  // rejected, and so are numbers past 65535, including one too long for a 64-bit integer.
  const std::pair<const char*, std::optional<std::uint16_t>> casos[] = {
      {"0", 0},
      {"65535", 65535},
      {"+006000", 6000},
      {"-0", 0},
      {"-000", 0},
      {"-5", std::nullopt},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1,000", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(leerPuerto(texto), esperado) << texto;
}

}  // namespace
}  // namespace zv
