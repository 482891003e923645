#pragma once
// Sends the Mac's keyboard layout to a viewer that labels its keys with it:
// once when started, again whenever the user selects another keyboard input
// source, and whenever the session asks (its greeting). Every notification
// sends, even an unchanged layout. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "Nucleo/Protocolo/Mensaje.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv {

class VigiaDelTeclado final : public std::enable_shared_from_this<VigiaDelTeclado> {
 public:
  // `enviar` is the session's send; it holds the session weakly.
  explicit VigiaDelTeclado(std::function<void(const Mensaje&)> enviar);
  // A watcher dropped while registered leaves no observer behind.
  ~VigiaDelTeclado();
  VigiaDelTeclado(const VigiaDelTeclado&) = delete;
  VigiaDelTeclado& operator=(const VigiaDelTeclado&) = delete;

  // Registers for input-source changes (once, however often called) and
  // sends the current layout.
  void iniciar();
  void detener();
  // Reads the current layout and sends it; logs and sends nothing when the
  // current source has no key-layout data.
  void enviarDistribucion();

 private:
  std::function<void(const Mensaje&)> enviar_;
  std::optional<plataforma::CentroDeNotificaciones::Observador> observador_;
};

}  // namespace zv
