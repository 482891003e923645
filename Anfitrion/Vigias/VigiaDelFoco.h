#pragma once
// Tells the viewer where the Mac expects typed text: ten times a second it
// reads the system's focused element through Accessibility and sends, when
// the reading changed, whether a text field (or a password field) has the
// focus, where the field and its caret lie on the captured screen, and that
// screen's size.
//
// Everything runs on the watcher's own serial queue: the public operations
// only post there, so a slow application delays this queue alone (each
// Accessibility call is bounded by a 0.25 s time-out), never the main
// thread. The closures run on that queue.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Nucleo/Protocolo/CampoDeTexto.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Plataforma/Accesibilidad/ValorDeAccesibilidad.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Geometria/Geometria.h"

namespace zv {

class VigiaDelFoco final : public std::enable_shared_from_this<VigiaDelFoco> {
 public:
  // The captured screen's frame in global points, absent while nothing is
  // captured.
  using Marco = std::function<std::optional<plataforma::Rectangulo>()>;

  // `activo` answers false while the viewer has paused; `enviar` is the
  // session's send. All three hold the session weakly.
  VigiaDelFoco(Marco marco, std::function<bool()> activo, std::function<void(const Mensaje&)> enviar);
  ~VigiaDelFoco();
  VigiaDelFoco(const VigiaDelFoco&) = delete;
  VigiaDelFoco& operator=(const VigiaDelFoco&) = delete;

  // Starts polling (the first reading at once); a second call changes
  // nothing. Any thread.
  void iniciar();
  // Stops polling. Any thread.
  void detener();
  // Sends the next reading even when unchanged (the session's greeting).
  // Any thread.
  void reenviar();

  // One tick, on `cola`.
  void revisar();
  // One reading for the screen `pantalla`, on `cola`; never absent.
  CampoDeTexto leerCampoDeTexto(const plataforma::Rectangulo& pantalla) const;

  const plataforma::ColaSerial& cola() const noexcept { return cola_; }

  static constexpr std::chrono::milliseconds intervalo{100};
  static constexpr float tiempoDeEspera = 0.25f;  // seconds, for every element

 private:
  std::optional<plataforma::Rectangulo> cursor(const plataforma::ElementoAX& elemento) const;

  Marco marco_;
  std::function<bool()> activo_;
  std::function<void(const Mensaje&)> enviar_;
  plataforma::ColaSerial cola_;
  // Touched on `cola` only.
  std::optional<plataforma::ColaSerial::Temporizador> temporizador_;
  std::optional<CampoDeTexto> ultimo_;
  plataforma::ElementoAX sistema_;
};

}  // namespace zv
