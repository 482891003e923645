#pragma once
// One of a session's three extra screens: its own screen-cast video source,
// capturer and video track ("pantalla-" and its index plus one), the RTP
// sender the session attaches, the capture feeding it and the virtual
// display it shows. Requests for it come in bursts while the viewer
// resizes: pedir() debounces them, so that only the newest is applied, one
// at a time, once it is 0.3 s old and 0.3 s after the previous one finished.
//
// Threads: `candado` guards `captura`, `pedida`, `cambio`, `peticiones`
// and the debounce's state; pedir() is called with it held.
// `pantallaVirtual` belongs to the main thread. The video objects never
// change.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Anfitrion/Pantallas/CapturaDePantalla.h"
#include "Anfitrion/Pantallas/FuenteDePantalla.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Pantallas/Geometria.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_sender_interface.h"

namespace zv {

class PantallaExtra : public std::enable_shared_from_this<PantallaExtra> {
 public:
  // What the viewer asks this screen to show.
  struct Pedida {
    plataforma::Tamano pixeles;
    std::int64_t escala = 1;  // pixels per point: 1, or 2 for HiDPI
    std::int64_t cuadros = 30;
    bool operator==(const Pedida&) const = default;
  };
  // The session's step that applies a request (or its absence).
  using Aplicar = std::function<plataforma::Asincrono<void>(std::shared_ptr<PantallaExtra>, std::optional<Pedida>)>;

  static constexpr std::chrono::milliseconds pausa{300};

  // Cannot fail.
  static std::shared_ptr<PantallaExtra> crear(
      std::uint8_t indice, const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& fabrica);

  const std::uint8_t indice;
  const rtc::scoped_refptr<FuenteDePantalla> fuente;
  const std::shared_ptr<CapturadorDePantalla> capturador;
  const rtc::scoped_refptr<webrtc::VideoTrackInterface> pista;
  // Set by the session when it prepares its offer.
  rtc::scoped_refptr<webrtc::RtpSenderInterface> emisor;

  std::mutex candado;
  std::shared_ptr<CapturaDePantalla> captura;
  std::optional<Pedida> pedida;
  plataforma::Tarea cambio;
  std::int64_t peticiones = 0;
  plataforma::Instante ultimaPeticion;
  plataforma::Instante finDelCambio;  // of the last application
  bool cambiando = false;             // `cambio` still serves requests
  // ("virtual" in the design; a keyword here.) Main thread only.
  std::shared_ptr<PantallaVirtual> pantallaVirtual;

  // With `candado` held: stores the request for the debounce task
  // (`cambio`), started when none runs; it applies the request in force
  // once no newer one came for 0.3 s. A request replaced before its turn
  // is dropped without waiting; cancelling `cambio` ends them all. An apply
  // step that throws is logged and the requests after it are still served.
  // Returns at once.
  void pedir(std::optional<Pedida> nueva, Aplicar aplicar);

  // Runs on the main thread: this screen's virtual display for the request,
  // kept, taken from the pool or new (only a new one is placed to the
  // right), once online. Its id and refresh rate, or nothing.
  plataforma::Asincrono<std::optional<std::pair<plataforma::IdDePantalla, std::int64_t>>> asegurarVirtual(
      plataforma::Tamano pixeles, std::int64_t factor, std::int64_t cuadros, std::int64_t escala);

  // Makes `nueva` (or nothing) the screen's capture, then stops the old
  // one; a stop error is dropped. Any thread.
  plataforma::Asincrono<void> ponerCaptura(std::shared_ptr<CapturaDePantalla> nueva);

  struct Privado {};
  PantallaExtra(Privado, std::uint8_t indice, rtc::scoped_refptr<FuenteDePantalla> fuente,
                rtc::scoped_refptr<webrtc::VideoTrackInterface> pista);

 private:
  Aplicar aplicar_;  // the newest request's apply step, under `candado`
  // The debounce task: request `n` is applied at `hasta` unless a newer
  // one came, and so on while requests keep coming.
  static plataforma::Asincrono<void> atender(std::weak_ptr<PantallaExtra> debil, std::int64_t n,
                                             plataforma::Instante hasta);
  plataforma::Asincrono<std::optional<std::pair<plataforma::IdDePantalla, std::int64_t>>> asegurarEnPrincipal(
      plataforma::Tamano pixeles, std::int64_t factor, std::int64_t cuadros, std::int64_t escala);
};

}  // namespace zv
