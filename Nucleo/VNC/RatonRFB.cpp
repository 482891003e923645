/*
 * Funnels moves, button changes and wheel steps into mandarRaton, which sends at once or leaves
 * the position for alVencer. botones_ is the mask held and botonesMandados_ the mask last sent; a
 * difference between the requested mask and the latter is what bypasses the pacing. The public
 * calls and the timer take candado_, and mandarRaton and enviarRaton rely on it being held.
 */
#include "Nucleo/VNC/RatonRFB.h"

#include <algorithm>

namespace zv {

namespace pl = plataforma;

std::vector<std::uint8_t> mensajeDeRaton(std::uint8_t botones, std::int64_t x, std::int64_t y) {
  // -5 becomes 0 and 70000 becomes 65535, where a bare cast would wrap to a distant position.
  const auto lado = [](std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535)); };
  const auto px = lado(x), py = lado(y);
  return {5,
          botones,
          static_cast<std::uint8_t>(px >> 8),
          static_cast<std::uint8_t>(px),
          static_cast<std::uint8_t>(py >> 8),
          static_cast<std::uint8_t>(py)};
}

std::shared_ptr<RatonRFB> RatonRFB::crear(pl::ColaSerial cola, EnvioRFB enviar) {
  return std::make_shared<RatonRFB>(std::move(cola), std::move(enviar));
}

void RatonRFB::mover(std::int64_t x, std::int64_t y) {
  std::lock_guard bloqueo(candado_);
  mandarRaton(botones_, x, y);
}

void RatonRFB::boton(std::uint8_t mascara, bool presionado, std::int64_t x, std::int64_t y) {
  std::lock_guard bloqueo(candado_);
  botones_ =
      presionado ? static_cast<std::uint8_t>(botones_ | mascara) : static_cast<std::uint8_t>(botones_ & ~mascara);
  mandarRaton(botones_, x, y);
}

void RatonRFB::rueda(std::uint8_t mascara) {
  std::lock_guard bloqueo(candado_);
  // With button mask 1 held and wheel mask 8, this sends 9 and then 1. Both differ from the mask
  // sent before, so neither waits for the interval.
  mandarRaton(static_cast<std::uint8_t>(botones_ | mascara), ultimoX_, ultimoY_);
  mandarRaton(botones_, ultimoX_, ultimoY_);
}

void RatonRFB::mandarRaton(std::uint8_t botones, std::int64_t x, std::int64_t y) {
  ultimoX_ = x;
  ultimoY_ = y;
  // A timer already set is not cancelled; it later sends the newest position again with the mask
  // last sent.
  if (botones != botonesMandados_) {
    botonesMandados_ = botones;
    enviarRaton(botones, x, y);
    return;
  }
  if (movimientoPendiente_) return;  // the timer sends the newest position
  const auto ahora = pl::Reloj::tiempoEncendido();
  // A send 5 ms ago leaves 12 ms for the timer; with no earlier send the full interval counts as
  // passed.
  const auto pasado = ultimoEnvioDelRaton_ ? ahora - *ultimoEnvioDelRaton_ : intervalo;
  if (pasado >= intervalo) {
    enviarRaton(botones, x, y);
    return;
  }
  movimientoPendiente_ = true;
  // The weak pointer keeps a waiting timer from prolonging this object's life; if it is gone,
  // nothing is sent.
  std::weak_ptr<RatonRFB> debil = weak_from_this();
  cola_.despuesDe(intervalo - pasado, [debil] {
    if (auto yo = debil.lock()) yo->alVencer();
  });
}

void RatonRFB::alVencer() {
  std::lock_guard bloqueo(candado_);
  movimientoPendiente_ = false;
  enviarRaton(botonesMandados_, ultimoX_, ultimoY_);
}

void RatonRFB::enviarRaton(std::uint8_t botones, std::int64_t x, std::int64_t y) {
  // Button events restart the interval too, so a move right after a click is held back.
  ultimoEnvioDelRaton_ = pl::Reloj::tiempoEncendido();
  enviar_(mensajeDeRaton(botones, x, y));
}

}  // namespace zv
