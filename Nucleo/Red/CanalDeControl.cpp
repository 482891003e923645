#include "Nucleo/Red/CanalDeControl.h"

#include <span>
#include <utility>

#include "Plataforma/Concurrencia/Reloj.h"

namespace zv {

CanalDeControl::CanalDeControl(rtc::scoped_refptr<webrtc::DataChannelInterface> canal)
    : CanalDeControl(std::move(canal), plataforma::Flujo<Mensaje>::crear()) {}

CanalDeControl::CanalDeControl(rtc::scoped_refptr<webrtc::DataChannelInterface> canal,
                               std::pair<plataforma::Flujo<Mensaje>, plataforma::Flujo<Mensaje>::Continuacion> flujo)
    : mensajes(std::move(flujo.first)), continuacion_(std::move(flujo.second)), canal_(std::move(canal)) {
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
  c.maxRetransmits = 0;
  return c;
}

void CanalDeControl::fijarAlAbrirse(std::function<void()> alAbrirse) {
  std::lock_guard bloqueo(candado_);
  alAbrirse_ = std::move(alAbrirse);
}

bool CanalDeControl::abierto() const { return canal_->state() == webrtc::DataChannelInterface::kOpen; }

std::string CanalDeControl::etiqueta() const { return canal_->label(); }

void CanalDeControl::enviar(const Mensaje& mensaje) const {
  const auto bytes = mensaje.codificado();
  canal_->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), true));
}

plataforma::Asincrono<void> CanalDeControl::enviarConEspera(Mensaje mensaje) const {
  while (canal_->buffered_amount() > limiteDelColchon && abierto() && !plataforma::cancelada()) {
    // A cancelled sleep ends early; the loop then ends on the test above.
    co_await plataforma::dormir(pasoDeEspera);
  }
  enviar(mensaje);
}

void CanalDeControl::cerrar() const { canal_->Close(); }

void CanalDeControl::OnStateChange() {
  switch (canal_->state()) {
    case webrtc::DataChannelInterface::kClosed:
      continuacion_.terminar();
      break;
    case webrtc::DataChannelInterface::kOpen: {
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
  if (mensaje) continuacion_.entregar(std::move(*mensaje));
}

}  // namespace zv
