#pragma once
// The capture is taken without the pointer, so the viewer draws the Mac's
// pointer itself: this watcher tells it what to draw (the system cursor's
// picture as a PNG at the capture's pixel density, with its hot spot and
// scale) and where (the pointer's place as fractions of the captured screen,
// and whether it lies on it). It samples 60 times a second, the shape every
// third tick, and sends only changes; clearing its memory (the greeting)
// makes both go out again.
//
// Main thread only: construction, the timer and its ticks, the reset and
// the stop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Nucleo/Protocolo/Mensaje.h"
#include "Plataforma/AppKit/Cursor.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Geometria/Geometria.h"

namespace zv {

class VigiaDelPuntero final : public std::enable_shared_from_this<VigiaDelPuntero> {
 public:
  // The captured screen: its frame in global display points and its pixels
  // per point.
  struct Pantalla {
    plataforma::Rectangulo marco;
    double factor = 1;
  };
  // Absent while nothing is captured.
  using FuenteDePantalla = std::function<std::optional<Pantalla>()>;

  static constexpr std::chrono::nanoseconds intervalo{1'000'000'000 / 60};

  // `enviar` is the session's send; both closures hold the session weakly.
  VigiaDelPuntero(std::function<void(const Mensaje&)> enviar, FuenteDePantalla pantalla);
  // Stops the timer.
  ~VigiaDelPuntero();
  VigiaDelPuntero(const VigiaDelPuntero&) = delete;
  VigiaDelPuntero& operator=(const VigiaDelPuntero&) = delete;

  // Replaces a running timer with a new one ticking every 1/60 s.
  void iniciar();
  // Stops the timer; iniciar() may start it again.
  void detener();
  // Forgets the shape and position last sent, so both go out again; the
  // tick count stays (the greeting).
  void olvidarLoEnviado();

  // One tick.
  void revisar();
  void revisarForma(double factor);
  void revisarPosicion(const plataforma::Rectangulo& marco);

  // The system's current cursor, when the class method is there.
  static std::shared_ptr<const plataforma::Cursor> cursorDelSistema();
  // The picture rendered at `escala` pixels per point, as PNG; absent when
  // a side rounds to nothing (or to more than 4096 pixels) or drawing fails.
  static std::optional<Bytes> pngDelCursor(const plataforma::Imagen& imagen, double escala);

  // Ticks that found a captured screen.
  std::int64_t vueltas() const noexcept { return vueltas_; }

 private:
  std::function<void(const Mensaje&)> enviar_;
  FuenteDePantalla pantalla_;
  plataforma::ColaSerial principal_;
  std::optional<plataforma::ColaSerial::Temporizador> temporizador_;
  std::optional<std::int64_t> ultimaForma_;
  std::optional<Mensaje::PosicionDelPuntero> ultimaPosicion_;
  std::int64_t vueltas_ = 0;
};

}  // namespace zv
