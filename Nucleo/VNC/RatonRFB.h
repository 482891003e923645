#pragma once
// The pointer of an RFB connection: the buttons held and the PointerEvents
// that tell the server about them. A change of buttons goes out at once;
// moves with the same buttons go out at most once every 17 ms, and the
// last position of a burst always goes out, held back on a one-shot timer
// of the connection's queue. Any thread may call; each decision and its
// send happen under one lock, so events leave in the order decided.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Nucleo/VNC/SaludoRFB.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv {

// PointerEvent: the button mask and the position, each side clamped to
// 0...65535.
std::vector<std::uint8_t> mensajeDeRaton(std::uint8_t botones, std::int64_t x, std::int64_t y);

class RatonRFB : public std::enable_shared_from_this<RatonRFB> {
 public:
  // The shortest time between two PointerEvents with the same buttons.
  static constexpr plataforma::Duracion intervalo = std::chrono::milliseconds(17);

  // `enviar` is called with the lock held and must not call back.
  static std::shared_ptr<RatonRFB> crear(plataforma::ColaSerial cola, EnvioRFB enviar);

  // A position in framebuffer pixels, with the buttons held.
  void mover(std::int64_t x, std::int64_t y);
  // A mask of buttons pressed or released at a position.
  void boton(std::uint8_t mascara, bool presionado, std::int64_t x, std::int64_t y);
  // One wheel step: its button pressed and released at the last position.
  void rueda(std::uint8_t mascara);

  RatonRFB(plataforma::ColaSerial cola, EnvioRFB enviar) : cola_(std::move(cola)), enviar_(std::move(enviar)) {}

 private:
  // The decision, with the lock held.
  void mandarRaton(std::uint8_t botones, std::int64_t x, std::int64_t y);
  void enviarRaton(std::uint8_t botones, std::int64_t x, std::int64_t y);
  // The held-back move, on the queue.
  void alVencer();

  const plataforma::ColaSerial cola_;
  const EnvioRFB enviar_;

  std::mutex candado_;  // guards what follows
  std::uint8_t botones_ = 0;
  std::int64_t ultimoX_ = 0, ultimoY_ = 0;
  std::uint8_t botonesMandados_ = 0;
  bool movimientoPendiente_ = false;
  // Uptime at the last PointerEvent; none before the first, which is never
  // held back.
  std::optional<plataforma::Duracion> ultimoEnvioDelRaton_;
};

}  // namespace zv
