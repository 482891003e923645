#pragma once
// The shared application's activation (NSApp.activate, isActive, the
// did-become-active notification) and its activation policy (regular: a
// Dock icon; accessory: a menu-bar agent). Thread-safe.
//
// Simulated: Linux has no Dock, so the policy is a state that tests read;
// activating posts NSApplicationDidBecomeActiveNotification on the default
// centre when the application was not active. Tests play the user switching
// to another application (desactivar) and back (activar).

#include <optional>
#include <string>

#include "Plataforma/AppKit/AplicacionEnEjecucion.h"

namespace zv::plataforma {

class ActivacionDeLaAplicacion {
 public:
  static inline const std::string notificacionAlActivarse = "NSApplicationDidBecomeActiveNotification";

  // NSApp.activate().
  static void activar();
  static bool activa();
  // setActivationPolicy.
  static void fijarPolitica(PoliticaDeActivacion politica);
  // The policy last set; absent until the application sets one (the
  // bundle's own declaration holds then).
  static std::optional<PoliticaDeActivacion> politica();

  // --- The simulated machine -------------------------------------------
  // Inactive, no policy set, nothing counted.
  static void reiniciar();
  // The user brings another application to the front.
  static void desactivar();
  // The user brings this one back (the window system says so): active
  // again, with the notice, without counting as the application's own
  // activation.
  static void reactivar();
  // How many times activar() was called.
  static int activaciones();
};

}  // namespace zv::plataforma
