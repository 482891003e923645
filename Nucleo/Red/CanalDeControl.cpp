/*
 * Wraps a WebRTC data channel so that Mensaje values go out through enviar and come in through a
 * stream. Incoming bytes are decoded in OnMessage, shown to the admission if one is set, and then
 * queued; the closed state ends the stream. Outgoing messages are encoded first and measured
 * against the peer's maximum, which is asked for until it is known and then kept. Two locks serve
 * different ends: one guards the opening hook, the other ties admission and queueing together.
 */
#include "Nucleo/Red/CanalDeControl.h"

#include <span>
#include <string>
#include <utility>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv {

CanalDeControl::CanalDeControl(rtc::scoped_refptr<webrtc::DataChannelInterface> canal, FuenteDelMaximo maximo)
    : CanalDeControl(std::move(canal), std::move(maximo), plataforma::Flujo<Mensaje>::crear()) {}

CanalDeControl::CanalDeControl(rtc::scoped_refptr<webrtc::DataChannelInterface> canal, FuenteDelMaximo maximo,
                               std::pair<plataforma::Flujo<Mensaje>, plataforma::Flujo<Mensaje>::Continuacion> flujo)
    : mensajes(std::move(flujo.first)),
      continuacion_(std::move(flujo.second)),
      canal_(std::move(canal)),
      fuenteDelMaximo_(std::move(maximo)) {
  // Last, once all members exist: from here on WebRTC's thread may call the observer methods.
  canal_->RegisterObserver(this);
}

CanalDeControl::~CanalDeControl() {
  // Waits for a notification running on WebRTC's thread; none comes after.
  canal_->UnregisterObserver();
}

webrtc::DataChannelInit CanalDeControl::configuracion() {
  webrtc::DataChannelInit c;
  c.ordered = true;
  return c;
}

webrtc::DataChannelInit CanalDeControl::configuracionDeEntrada() {
  webrtc::DataChannelInit c;
  c.ordered = false;
  // With no retransmission and no order, a lost message is gone and does not hold back those after
  // it.
  c.maxRetransmits = 0;
  return c;
}

void CanalDeControl::fijarAlAbrirse(std::function<void()> alAbrirse) {
  std::lock_guard bloqueo(candado_);
  alAbrirse_ = std::move(alAbrirse);
}

std::size_t CanalDeControl::fijarAdmision(Admision admitir) {
  std::lock_guard bloqueo(candadoDeLlegada_);
  admitir_ = std::move(admitir);
  return continuacion_.enCola();
}

bool CanalDeControl::abierto() const { return canal_->state() == webrtc::DataChannelInterface::kOpen; }

std::string CanalDeControl::etiqueta() const { return canal_->label(); }

std::optional<std::size_t> CanalDeControl::maximoDeMensaje() const {
  // Relaxed order is enough because the number stands alone; threads that find 0 together just ask
  // the source at the same time.
  if (const auto conocido = maximo_.load(std::memory_order_relaxed)) return conocido;
  if (!fuenteDelMaximo_) return std::nullopt;
  const auto leido = fuenteDelMaximo_();
  // An absent answer is not kept, so the next send asks again.
  if (leido && *leido > 0) maximo_.store(*leido, std::memory_order_relaxed);
  return leido;
}

ResultadoDeEnvio CanalDeControl::enviar(const Mensaje& mensaje) const {
  const auto bytes = mensaje.codificado();
  // WebRTC closes the whole channel on a message the peer cannot take.
  if (const auto maximo = maximoDeMensaje(); maximo && bytes.size() > *maximo) {
    RegistroNucleo::diario().error("Mensaje de " + std::to_string(bytes.size()) + " bytes para el canal \"" +
                                   etiqueta() + "\", que admite hasta " + std::to_string(*maximo) +
                                   ": no se envía");
    return ResultadoDeEnvio::demasiadoGrande;
  }
  const bool tomado = canal_->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), true));
  return tomado ? ResultadoDeEnvio::enviado : ResultadoDeEnvio::noAceptado;
}

// Takes the message by value because the coroutine may be suspended after the caller's own is
// gone. The channel object must outlive the wait.
plataforma::Asincrono<ResultadoDeEnvio> CanalDeControl::enviarConEspera(Mensaje mensaje) const {
  while (canal_->buffered_amount() > limiteDelColchon && abierto() && !plataforma::cancelada()) {
    // A cancelled sleep ends early; the loop then ends on the test above.
    co_await plataforma::dormir(pasoDeEspera);
  }
  // Reached also when the wait ended by closing or cancellation: the message is still handed to
  // enviar, whose result tells what became of it.
  co_return enviar(mensaje);
}

void CanalDeControl::cerrar() const { canal_->Close(); }

void CanalDeControl::OnStateChange() {
  switch (canal_->state()) {
    case webrtc::DataChannelInterface::kClosed:
      continuacion_.terminar();
      break;
    case webrtc::DataChannelInterface::kOpen: {
      // Copied under the lock and called outside it, so the hook may itself call fijarAlAbrirse
      // without deadlock.
      std::function<void()> alAbrirse;
      {
        std::lock_guard bloqueo(candado_);
        alAbrirse = alAbrirse_;
      }
      if (alAbrirse) alAbrirse();
      break;
    }
    default:
      break;
  }
}

void CanalDeControl::OnMessage(const webrtc::DataBuffer& buffer) {
  // Undecodable bytes are dropped; the channel carries on.
  auto mensaje = Mensaje::decodificando(std::span<const std::uint8_t>(buffer.data.cdata(), buffer.data.size()));
  if (!mensaje) return;
  std::lock_guard bloqueo(candadoDeLlegada_);
  // After the end nothing is queued: the admission must not take it either.
  if (continuacion_.terminado()) return;
  // Runs with candadoDeLlegada_ held, so the admission must not call fijarAdmision. It gets the
  // message by reference, and its changes are what is queued.
  if (admitir_ && !admitir_(*mensaje)) return;
  continuacion_.entregar(std::move(*mensaje));
}

}  // namespace zv
