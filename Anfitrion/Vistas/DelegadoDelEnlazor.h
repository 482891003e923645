#pragma once
// The application's delegate: builds the one app model and the presence at
// launch, starts the presence once launching has finished, keeps the
// application running when its last window closes, answers a reopen (here
// another launch of the application) by showing the panel, and gives the
// Dock menu in the `dock` place. Main thread only; one per process.

#include <memory>

#include "Anfitrion/App/Anfitrion.h"
#include "Anfitrion/Vistas/PresenciaDelEnlazor.h"
#include "Plataforma/AppKit/DelegadoDeLaAplicacion.h"

namespace zv {

class DelegadoDelEnlazor final : public plataforma::DelegadoDeLaAplicacion {
 public:
  // Builds the model (which brings the host up) and then the presence.
  DelegadoDelEnlazor();

  void alTerminarDeArrancar() override;
  bool terminarTrasCerrarLaUltimaVentana() override { return false; }
  bool alReabrir(bool hayVentanasVisibles) override;
  std::shared_ptr<plataforma::Menu> menuDelDock() override;

  std::shared_ptr<Anfitrion> anfitrion;
  std::shared_ptr<PresenciaDelEnlazor> presencia;
};

}  // namespace zv
