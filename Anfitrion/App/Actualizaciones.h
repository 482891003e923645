#pragma once
// The application's updates: on unless the bundle is a test build
// ("CFBundleVersion" missing or "1"), started with the framework's standard
// controller, and with the installation of a downloaded update taken over
// from the framework: it runs at once while no viewer is connected, and
// otherwise waits until the app model says the viewer has gone. Main
// thread only; owned by the app model.

#include <functional>
#include <memory>

#include "Plataforma/Actualizador/ControladorDeActualizaciones.h"

namespace zv {

class Actualizaciones final : public plataforma::DelegadoDelActualizador, public plataforma::DelegadoDelUsuario {
 public:
  Actualizaciones();
  Actualizaciones(const Actualizaciones&) = delete;
  Actualizaciones& operator=(const Actualizaciones&) = delete;

  // Runs the held installation unless a viewer is connected.
  void instalarSiSePuede();
  // The user's "check for updates" (the panel and the Dock menu); nothing
  // without a controller.
  void buscarActualizaciones();

  // A downloaded update waits for quit: held and installed when possible.
  bool alEsperarSalida(const plataforma::ElementoDeActualizacion& elemento, std::function<void()> instalarYa) override;
  bool admiteRecordatoriosSuaves() const override { return true; }

  // Present only while updates are on.
  std::unique_ptr<plataforma::ControladorDeActualizaciones> controlador;
  bool activas = false;
  // The framework's immediate installation, held until it can run.
  std::function<void()> instalar;
  // Whether a viewer is connected; written by the app model.
  bool hayUnaSesion = false;
};

}  // namespace zv
