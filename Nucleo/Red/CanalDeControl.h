#pragma once
// One WebRTC data channel carrying control messages: each Mensaje is one
// binary data-channel message holding its binary form.
//
// Threads: WebRTC delivers the observer's notifications on its signalling
// thread; they only feed `mensajes` and call the opening hook and the
// admission there, so both must be safe to run on that thread. enviar and
// enviarConEspera may be called from any thread or task; whole messages
// interleave.
//
// A message larger than the peer's negotiated maximum would make WebRTC
// close the whole channel; it is refused here instead, with a log line and
// a result the sender sees, and the channel stays open.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Nucleo/Protocolo/Mensaje.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/Flujo.h"
#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"

namespace zv {

// What became of one message handed to enviar or enviarConEspera. Senders
// that do not care may ignore it.
enum class ResultadoDeEnvio {
  enviado,          // the channel took it
  demasiadoGrande,  // larger than the peer accepts: not sent, channel open
  noAceptado,       // the channel did not take it (not open, or its buffer is full)
};

class CanalDeControl final : public webrtc::DataChannelObserver {
 public:
  // Above this many buffered bytes enviarConEspera waits.
  static constexpr std::uint64_t limiteDelColchon = 1'048'576;
  static constexpr std::chrono::milliseconds pasoDeEspera{5};

  // The largest message, in bytes, the peer accepts on this channel: absent
  // until the connection has negotiated it. Any thread.
  using FuenteDelMaximo = std::function<std::optional<std::size_t>()>;

  // Registers itself as the channel's observer. A channel already open does
  // not call the opening hook for that opening. Without `maximo` no size is
  // checked (ConexionWebRTC::crearCanal and the channels it reports give one).
  explicit CanalDeControl(rtc::scoped_refptr<webrtc::DataChannelInterface> canal, FuenteDelMaximo maximo = {});
  ~CanalDeControl() override;
  CanalDeControl(const CanalDeControl&) = delete;
  CanalDeControl& operator=(const CanalDeControl&) = delete;

  // Reliable and ordered: "control" and "archivos".
  static webrtc::DataChannelInit configuracion();
  // Unordered, never retransmitted: the viewer's "entrada".
  static webrtc::DataChannelInit configuracionDeEntrada();

  // The decoded incoming messages, in arrival order, unbounded; one
  // consumer. Ends when the channel closes, after what is buffered.
  plataforma::Flujo<Mensaje> mensajes;

  // Called on WebRTC's thread each time the channel opens; the last hook set
  // is the one called.
  void fijarAlAbrirse(std::function<void()> alAbrirse);

  // Sees each decoded message on WebRTC's thread, in arrival order, before
  // it is queued on `mensajes`: a message it refuses (false) is dropped, and
  // what it takes out of one is not queued. So a consumer can bound what
  // waits for it before the bytes are held. Returns how many messages were
  // already queued and not yet taken: those did not pass through it.
  using Admision = std::function<bool(Mensaje&)>;
  std::size_t fijarAdmision(Admision admitir);

  bool abierto() const;
  std::string etiqueta() const;
  const rtc::scoped_refptr<webrtc::DataChannelInterface>& canal() const noexcept { return canal_; }

  // The negotiated maximum message size, once known (kept from then on).
  std::optional<std::size_t> maximoDeMensaje() const;

  // Sends at once, whatever the channel's state. A message whose binary form
  // is larger than maximoDeMensaje() is not sent: one error line in the log
  // and demasiadoGrande. One the channel does not take is lost: noAceptado.
  ResultadoDeEnvio enviar(const Mensaje& mensaje) const;
  // Waits in 5 ms steps while more than 1 MiB is buffered, the channel is
  // open and the task is not cancelled; then sends as enviar does.
  plataforma::Asincrono<ResultadoDeEnvio> enviarConEspera(Mensaje mensaje) const;

  // Asks the channel to close; the closed state then ends `mensajes`.
  void cerrar() const;

 private:
  CanalDeControl(rtc::scoped_refptr<webrtc::DataChannelInterface> canal, FuenteDelMaximo maximo,
                 std::pair<plataforma::Flujo<Mensaje>, plataforma::Flujo<Mensaje>::Continuacion> flujo);

  // webrtc::DataChannelObserver
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;

  plataforma::Flujo<Mensaje>::Continuacion continuacion_;
  const rtc::scoped_refptr<webrtc::DataChannelInterface> canal_;
  mutable std::mutex candado_;
  std::function<void()> alAbrirse_;
  // Held from the admission to the queueing of each message, so that one
  // set meanwhile sees every message queued after the count it returns.
  std::mutex candadoDeLlegada_;
  Admision admitir_;
  const FuenteDelMaximo fuenteDelMaximo_;
  // 0 until the maximum is known; it does not change after negotiation.
  mutable std::atomic<std::size_t> maximo_{0};
};

}  // namespace zv
