#pragma once
// The application object (NSApplication.shared) as far as quitting goes:
// terminate posts the will-terminate notification on the default centre,
// lets the main thread run what its observers were given, and then ends the
// main loop. Every way out of the host (the Quit command, a termination
// signal, an update's relaunch) goes through it, so that what must happen
// before the process ends happens once.

#include <string>

namespace zv::plataforma {

class Aplicacion {
 public:
  // NSApplicationWillTerminateNotification.
  static inline const std::string notificacionAlTerminar = "NSApplicationWillTerminateNotification";

  // NSApp.terminate(nil): any thread; the work runs on the main executor.
  // A second request while the first is under way changes nothing.
  static void terminar();
  // True from the first terminar() on, on any thread.
  static bool terminando();

  // --- The simulated machine -------------------------------------------
  static void reiniciar();
};

}  // namespace zv::plataforma
