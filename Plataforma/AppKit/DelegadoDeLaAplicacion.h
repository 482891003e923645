#pragma once
// The application's delegate (NSApplicationDelegate) and the calls AppKit
// makes on it: did finish launching, whether to quit after the last window
// closed, a reopen (a click on the Dock icon), and the Dock icon's menu.
// Main thread.
//
// Simulated: Linux has no Dock, so a test (or the host's own launch) plays
// AppKit: it hands the delegate over and asks for a reopen or the Dock menu.

#include <memory>

#include "Plataforma/AppKit/Menu.h"

namespace zv::plataforma {

class DelegadoDeLaAplicacion {
 public:
  virtual ~DelegadoDeLaAplicacion() = default;
  virtual void alTerminarDeArrancar() {}
  virtual bool terminarTrasCerrarLaUltimaVentana() { return false; }
  virtual bool alReabrir(bool hayVentanasVisibles) { return true; }
  virtual std::shared_ptr<Menu> menuDelDock() { return nullptr; }
};

class AplicacionCompartida {
 public:
  // NSApp.delegate (held weakly, as AppKit does).
  static void fijarDelegado(std::weak_ptr<DelegadoDeLaAplicacion> delegado);
  static std::shared_ptr<DelegadoDeLaAplicacion> delegado();

  // --- AppKit's calls, played -------------------------------------------
  static void terminarDeArrancar();
  // A click on the Dock icon; the delegate's answer (true without one).
  static bool reabrir(bool hayVentanasVisibles);
  // The menu the Dock shows for the icon now; none without one.
  static std::shared_ptr<Menu> menuDelDock();
};

}  // namespace zv::plataforma
