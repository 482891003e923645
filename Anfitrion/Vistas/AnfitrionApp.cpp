#include "Anfitrion/Vistas/AnfitrionApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <string_view>

#include "Anfitrion/Arranque.h"
#include "Anfitrion/Vistas/ConfiguracionView.h"
#include "Anfitrion/Vistas/Piezas.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/AppKit/ActivacionDeLaAplicacion.h"
#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/AppKit/DelegadoDeLaAplicacion.h"
#include "Plataforma/AppKit/Menu.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Interfaz/BucleDeQt.h"

namespace zv {
namespace pl = plataforma;

// --- The settings window ---------------------------------------------------------------

VentanaDeConfiguracion::VentanaDeConfiguracion(std::shared_ptr<Anfitrion> anfitrion)
    : anfitrion_(std::move(anfitrion)) {
  setObjectName(identificador);
  setWindowTitle(localizado("Configuración"));
  auto* capa = new QVBoxLayout(this);
  capa->setContentsMargins(0, 0, 0, 0);
  // Sized by its content, which has a fixed size.
  capa->setSizeConstraint(QLayout::SetFixedSize);
  // The settings command's shortcut while the window is in front.
  auto* coma = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
  QObject::connect(coma, &QShortcut::activated, this, [this] { abrir(); });
}

void VentanaDeConfiguracion::abrir() {
  if (!isVisible() || !contenido_) {
    delete contenido_;
    auto* contenido = new ConfiguracionView(anfitrion_, this);
    contenido->alCambiarDeTitulo = [this](const QString& t) { setWindowTitle(t); };
    contenido_ = contenido;
    layout()->addWidget(contenido);
    adjustSize();
    if (auto* pantalla = screen()) move(pantalla->availableGeometry().center() - rect().center());
  }
  show();
  raise();
  activateWindow();
}

void VentanaDeConfiguracion::closeEvent(QCloseEvent* e) {
  // Closing ends the content; the window object stays for the next opening.
  e->ignore();
  hide();
}

// --- The application ------------------------------------------------------------------------

AnfitrionApp::AnfitrionApp() : delegado(std::make_shared<DelegadoDelEnlazor>()) {
  QApplication::setQuitOnLastWindowClosed(delegado->terminarTrasCerrarLaUltimaVentana());
  pl::AplicacionCompartida::fijarDelegado(delegado);

  // The main menu: the application menu's settings group is one item; the
  // help group is gone.
  auto menuDeLaApp = std::make_shared<pl::Menu>("ZV Vesk Lintrel");
  menuDeLaApp->agregar({localizado("Configuración…").toStdString(), [this] { abrirConfiguracion(); }, ",",
                        pl::modificadorComando, true, nullptr});
  menuDeLaApp->agregar({localizado("Salir de ZV Vesk Lintrel").toStdString(), [] { pl::Aplicacion::terminar(); }, "q",
                        pl::modificadorComando, true, nullptr});
  auto principal = std::make_shared<pl::Menu>();
  principal->agregar({"ZV Vesk Lintrel", nullptr, "", 0, true, menuDeLaApp});
  pl::MenuPrincipal::fijar(principal);

  // The window system's word on activation is the did-become-active notice.
  estadoDeLaApp_ = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState e) {
    if (e == Qt::ApplicationActive)
      pl::ActivacionDeLaAplicacion::reactivar();
    else
      pl::ActivacionDeLaAplicacion::desactivar();
  });
}

AnfitrionApp::~AnfitrionApp() {
  QObject::disconnect(estadoDeLaApp_);
  pl::MenuPrincipal::reiniciar();
}

void AnfitrionApp::lanzar() {
  const auto& a = *delegado->anfitrion;
  if (!(a.permisoDePantalla() && a.permisoDeAccesibilidad())) abrirConfiguracion();
  QTimer::singleShot(0, [d = std::weak_ptr(delegado)] {
    if (auto delegado = d.lock()) delegado->alTerminarDeArrancar();
  });
}

void AnfitrionApp::abrirConfiguracion() {
  pl::ActivacionDeLaAplicacion::activar();
  if (!ventanaDeConfiguracion) ventanaDeConfiguracion = std::make_unique<VentanaDeConfiguracion>(delegado->anfitrion);
  ventanaDeConfiguracion->abrir();
}

int AnfitrionApp::main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--mostrar-codigo") return arrancarAnfitrion(argc, argv);
  prepararMemoria();
  terminarConSenales();

  auto& diario = RegistroNucleo::diario();
  // With no display at all the host still serves viewers; the panel then
  // exists off screen only.
  if (!std::getenv("QT_QPA_PLATFORM")) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      diario.info("Sin pantalla: la interfaz corre fuera de pantalla");
    } else {
      // A display that cannot be reached leaves the interface off screen
      // rather than ending the host.
      ::setenv("QT_QPA_PLATFORM", std::getenv("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
    }
  }
  QApplication qt(argc, argv);
  pl::BucleDeQt::instalar();

  anunciarArranque();

  // Lives until the process ends: nothing is torn down on the way out.
  auto* aplicacion = new AnfitrionApp;
  aplicacion->lanzar();
  // Ends once the will-terminate observers have run.
  const int resultado = QApplication::exec();
  diario.info(pl::Paquete::principal().nombre() + " termina");
  Diario::esperarEscrituras();
  // The session and the server end with the process, as on a Mac.
  std::_Exit(resultado);
}

}  // namespace zv
