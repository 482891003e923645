#pragma once
// NSWorkspace.shared over a simulated Mac: its running applications, the
// front one, and the workspace's notification centre, which announces each
// change of the front application. Thread-safe.
//
// The default machine runs the Finder (in front, with an icon), the Dock
// (an agent) and a background process. Tests reset it, launch and quit
// applications, bring them to the front as the user would, hide them, and
// decide how an application answers activation; the latest activations
// asked for are recorded (4096 unless a test sets another).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Plataforma/AppKit/AplicacionEnEjecucion.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv::plataforma {

// One application a test launches.
struct AplicacionSimulada {
  std::optional<std::string> identificador{};
  std::optional<std::string> nombre{};
  PoliticaDeActivacion politica = PoliticaDeActivacion::normal;
  std::optional<Fecha> lanzada{};  // absent: no launch date
  std::shared_ptr<const Imagen> icono{};
  bool oculta = false;
};

namespace detalle {
struct ProcesoSimulado {
  int pid = 0;
  AplicacionSimulada datos;
  // Guarded by the workspace's lock.
  bool terminada = false;
  bool oculta = false;
  RespuestaDeActivacion respuesta = RespuestaDeActivacion::normal;
};
// The one lock of the simulated workspace.
std::mutex& candadoDelEspacio();
}  // namespace detalle

class EspacioDeTrabajo {
 public:
  // NSWorkspaceDidActivateApplicationNotification; the application under
  // claveDeAplicacion as a std::shared_ptr<AplicacionEnEjecucion>.
  static inline const std::string notificacionDeActivacion = "NSWorkspaceDidActivateApplicationNotification";
  static inline const std::string claveDeAplicacion = "NSWorkspaceApplicationKey";

  // runningApplications, in launch order.
  static std::vector<std::shared_ptr<AplicacionEnEjecucion>> aplicacionesEnEjecucion();
  // frontmostApplication.
  static std::shared_ptr<AplicacionEnEjecucion> aplicacionAlFrente();
  static CentroDeNotificaciones& centroDeNotificaciones();

  // --- The simulated machine -------------------------------------------
  struct Activacion {
    int pid;
    std::uint32_t opciones;
    bool operator==(const Activacion&) const = default;
  };

  // The default machine; observers of the centre are kept.
  static void reiniciar();
  // Launches an application (in the background); returns its pid.
  static int lanzar(AplicacionSimulada aplicacion);
  static void terminar(int pid);
  // The user brings it to the front (false when it is not running). The
  // activation notification goes out when the front changed.
  static bool traerAlFrente(int pid);
  static void ocultar(int pid);
  static void fijarRespuestaDeActivacion(int pid, RespuestaDeActivacion respuesta);
  static std::shared_ptr<AplicacionEnEjecucion> aplicacion(int pid);
  // The recorded activateWithOptions: calls, oldest first.
  static std::vector<Activacion> activaciones();
  // Forgets them too; reiniciar() goes back to 4096.
  static void fijarCapacidadDeActivaciones(std::size_t activaciones);
  // The Finder of the default machine.
  static constexpr int pidDelFinder = 410;

  // For AplicacionEnEjecucion.
  static bool activarDesdeAplicacion(int pid, std::uint32_t opciones);
  static bool esLaDelFrente(int pid);
};

}  // namespace zv::plataforma
