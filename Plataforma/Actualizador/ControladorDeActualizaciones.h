#pragma once
// The application-update framework's standard controller (an updater with
// its standard user driver): it checks a feed of releases, and when one is
// newer than the bundle's "CFBundleVersion" it downloads it and offers its
// installation to the updater delegate, which may install it at once
// instead of at quit. Main thread only.
//
// Simulated, with no network: the feed is a process-wide list of releases
// that tests publish. A started controller checks when asked
// (buscarActualizaciones, the user's "check for updates") and when a test
// plays a scheduled check. The installation block records the release as
// installed and the application as relaunched, and runs once; what the
// user driver would show is written to the system log. Nothing here reads
// or runs downloaded code.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zv::plataforma {

// One release of the feed.
struct ElementoDeActualizacion {
  std::string version;         // compared with CFBundleVersion
  std::string versionVisible;  // what the user is shown
  bool operator==(const ElementoDeActualizacion&) const = default;
};

// The updater delegate.
class DelegadoDelActualizador {
 public:
  virtual ~DelegadoDelActualizador() = default;
  // A downloaded release would be installed when the application quits.
  // True when the delegate takes the installation over: it then runs
  // `instalarYa` (which installs and relaunches) when it sees fit.
  virtual bool alEsperarSalida(const ElementoDeActualizacion& elemento, std::function<void()> instalarYa) = 0;
};

// The standard user driver's delegate.
class DelegadoDelUsuario {
 public:
  virtual ~DelegadoDelUsuario() = default;
  // Whether reminders of scheduled updates may be shown gently.
  virtual bool admiteRecordatoriosSuaves() const = 0;
};

class ControladorDeActualizaciones {
 public:
  // The delegates are not owned and must outlive the controller.
  ControladorDeActualizaciones(bool iniciarYa, DelegadoDelActualizador* delegado,
                               DelegadoDelUsuario* delegadoDeUsuario);
  ~ControladorDeActualizaciones();
  ControladorDeActualizaciones(const ControladorDeActualizaciones&) = delete;
  ControladorDeActualizaciones& operator=(const ControladorDeActualizaciones&) = delete;

  // Starts the updater (once).
  void iniciar();
  bool iniciado() const noexcept { return iniciado_; }
  // The user's "check for updates".
  void buscarActualizaciones();

  DelegadoDelActualizador* delegado() const noexcept { return delegado_; }
  DelegadoDelUsuario* delegadoDeUsuario() const noexcept { return delegadoDeUsuario_; }

  // Whether `a` is a newer version than `b`: dotted numbers compared part
  // by part, missing parts as 0; other texts by their characters.
  static bool esMasNueva(const std::string& a, const std::string& b);

  // --- The simulated feed and machine ------------------------------------
  // No releases, nothing installed, no controller's record.
  static void reiniciar();
  // Puts a release in the feed.
  static void publicar(ElementoDeActualizacion elemento);
  // Every started controller runs its scheduled check now.
  static void revisarSegunElCalendario();
  // Controllers made so far and not destroyed.
  static int controladoresVivos();
  // Checks made by started controllers.
  static int busquedas();
  // Releases installed (the application relaunched after each), in order.
  static std::vector<std::string> instaladas();
  // The release left to install at quit because the delegate declined it.
  static std::optional<ElementoDeActualizacion> pendienteAlSalir();

 private:
  void buscar(bool porElUsuario);

  DelegadoDelActualizador* delegado_;
  DelegadoDelUsuario* delegadoDeUsuario_;
  bool iniciado_ = false;
};

}  // namespace zv::plataforma
