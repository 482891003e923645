#include "Anfitrion/Vistas/AnfitrionApp.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <string_view>

#include "Anfitrion/Arranque.h"
#include "Anfitrion/Vistas/ConfiguracionView.h"
#include "Anfitrion/Vistas/PanelDelEnlazor.h"
#include "Anfitrion/Vistas/Piezas.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/AppKit/ActivacionDeLaAplicacion.h"
#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/AppKit/DelegadoDeLaAplicacion.h"
#include "Plataforma/AppKit/Menu.h"
#include "Plataforma/AppKit/ServiciosDeLanzamiento.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Interfaz/BucleDeQt.h"
#include "Plataforma/Interfaz/EquivalentesDeTecla.h"
#include "Plataforma/Interfaz/Ventanas.h"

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
  pl::alFrenteYClave(this);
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
  // The File menu's Close, as every Mac application has it.
  auto menuArchivo = std::make_shared<pl::Menu>(localizado("Archivo").toStdString());
  menuArchivo->agregar(
      {localizado("Cerrar").toStdString(), [] { cerrarVentanaClave(); }, "w", pl::modificadorComando, true, nullptr});
  auto principal = std::make_shared<pl::Menu>();
  principal->agregar({"ZV Vesk Lintrel", nullptr, "", 0, true, menuDeLaApp});
  principal->agregar({localizado("Archivo").toStdString(), nullptr, "", 0, true, menuArchivo});
  pl::MenuPrincipal::fijar(principal);
  // Its Command-comma, Command-Q and Command-W then work in every window.
  pl::EquivalentesDeTecla::instalar();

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
  pl::EquivalentesDeTecla::quitar();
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

void AnfitrionApp::cerrarVentanaClave() {
  // Where the keys go: the panel's popover while it is shown, else the
  // active window.
  QWidget* clave = QApplication::activePopupWidget();
  if (!clave) clave = QApplication::activeWindow();
  // A window without a close button cannot be closed this way either.
  if (!clave || !((clave->windowFlags() & Qt::Popup) == Qt::Popup ||
                  clave->windowFlags() & Qt::WindowCloseButtonHint))
    return;
  // As its close button does: the settings window hides, the Dock place's
  // window is minimized, the popover closes.
  clave->close();
}

namespace {

bool hayVentanasVisibles() {
  if (!qApp) return false;
  for (auto* w : QApplication::topLevelWidgets())
    if (w->isVisible()) return true;
  return false;
}

}  // namespace

std::optional<int> AnfitrionApp::abrirLaUnica() {
  const auto& paquete = pl::Paquete::principal();
  const auto carpeta =
      pl::ServiciosDeLanzamiento::carpeta(paquete.informacion("CFBundleIdentifier").value_or(paquete.nombre()));
  auto& diario = RegistroNucleo::diario();
  if (!carpeta) {
    diario.error("Sin carpeta personal no se sabe si " + paquete.nombre() + " ya está abierto; se abre igual");
    return std::nullopt;
  }
  using Caso = pl::ServiciosDeLanzamiento::Resultado::Caso;
  const auto r = pl::ServiciosDeLanzamiento::lanzar(
      *carpeta,
      [] {
        RegistroNucleo::diario().info("Otro arranque pide que se muestre");
        pl::AplicacionCompartida::reabrir(hayVentanasVisibles());
      },
      std::chrono::seconds(5),
      [](const std::string& texto, bool error) { RegistroNucleo::diario().registrar(texto, error); });
  // The user's to mend, whatever this launch does.
  if (r.estorbo)
    diario.error("No se puede usar " + r.estorbo->string() + " para saber si " + paquete.nombre() +
                 " ya está abierto (" + r.problemaDelEstorbo + "): hay que borrarlo");
  switch (r.caso) {
    case Caso::unica:
      if (!r.nombreAjeno.empty())
        diario.error("El nombre de la copia única de " + paquete.nombre() + " lo tiene " + r.nombreAjeno +
                     ": otro arranque solo puede encontrar esta copia por " + carpeta->string());
      if (!r.motivo.empty()) diario.error("Otro arranque quizá no encuentre esta copia: " + r.motivo);
      return std::nullopt;
    case Caso::entregada:
      diario.info(paquete.nombre() + " ya está abierto (proceso " + std::to_string(r.proceso) +
                  "): se muestra ese y este arranque termina");
      return 0;
    case Caso::sinRespuesta:
      // A second host would undo the first one's settings.
      diario.error(paquete.nombre() + " ya está abierto pero no responde (" + r.motivo + "); este arranque termina");
      return 1;
    case Caso::sinServicio:
      break;
  }
  diario.error("No se sabe si " + paquete.nombre() + " ya está abierto (" + r.motivo +
               "); para no abrir dos, este arranque termina");
  return 1;
}

int AnfitrionApp::main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--mostrar-codigo") return arrancarAnfitrion(argc, argv);
  prepararMemoria();
  terminarConSenales();
  decirDondeEstaElRegistro();

  auto& diario = RegistroNucleo::diario();
  // One host per user: a second launch shows the running one and ends.
  if (auto salida = abrirLaUnica()) {
    Diario::esperarEscrituras();
    std::_Exit(*salida);
  }

  // With no display at all the host still serves viewers; the panel then
  // exists off screen only.
  if (!std::getenv("QT_QPA_PLATFORM")) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else
      // A display that cannot be reached leaves the interface off screen
      // rather than ending the host.
      ::setenv("QT_QPA_PLATFORM", std::getenv("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
  }
  QApplication qt(argc, argv);
  anunciarArranque();
  // Said once, whichever way it came to be; the views then claim no window
  // and no tray the user could look for.
  if (!pl::plataformaQueMuestraVentanas()) {
    pl::fijarHayPantalla(false);
    diario.info("Sin pantalla: la interfaz corre fuera de pantalla");
  }
  QApplication::setWindowIcon(logoDelEnlazor());
  pl::BucleDeQt::instalar();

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
