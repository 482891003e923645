#pragma once
// The host application's entry on Qt: the QApplication, the delegate (which
// builds the app model and the presence), the application's one scene, the
// settings window "configuracion", and the main menu's commands: the
// settings item "Configuración…" with Command-comma, Quit with Command-Q,
// the File menu's Close with Command-W (all from every window of the
// application), and no help item.
// The settings window shows at launch unless both permissions are granted;
// closing it never quits the application. Main thread only.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "Anfitrion/Vistas/ConfiguracionView.h"
#include "Anfitrion/Vistas/DelegadoDelEnlazor.h"

namespace zv {

// The single settings window: a fresh content each time it opens, its
// title the chosen panel's. Closing it hides it; the next opening builds
// its content afresh.
class VentanaDeConfiguracion : public QWidget {
 public:
  static constexpr const char* identificador = "configuracion";
  explicit VentanaDeConfiguracion(std::shared_ptr<Anfitrion> anfitrion);
  // Shows the window (building its content when it was closed) or brings
  // it forward.
  void abrir();
  ConfiguracionView* contenido() const { return contenido_; }

 private:
  std::shared_ptr<Anfitrion> anfitrion_;
  QPointer<ConfiguracionView> contenido_;
};

class AnfitrionApp {
 public:
  // The program: never returns while the application runs.
  static int main(int argc, char** argv);
  // Makes this process the user's one host, or asks the one that runs to
  // show itself: the exit status when this launch must end.
  static std::optional<int> abrirLaUnica();

  // Needs the QApplication. Builds the delegate, the main menu and the
  // scene; shows nothing yet.
  AnfitrionApp();
  ~AnfitrionApp();
  AnfitrionApp(const AnfitrionApp&) = delete;
  AnfitrionApp& operator=(const AnfitrionApp&) = delete;

  // The launch: the settings window unless both permissions are granted,
  // and, once the loop runs, the delegate's did-finish-launching.
  void lanzar();
  // "Configuración…": activates the application, then opens or raises the
  // one settings window.
  void abrirConfiguracion();
  // "Cerrar": performClose: on the key window, when it can close.
  static void cerrarVentanaClave();

  std::shared_ptr<DelegadoDelEnlazor> delegado;
  // Made when first shown.
  std::unique_ptr<VentanaDeConfiguracion> ventanaDeConfiguracion;

 private:
  QMetaObject::Connection estadoDeLaApp_;
};

}  // namespace zv
