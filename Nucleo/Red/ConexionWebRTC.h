#pragma once
// One WebRTC peer connection of one viewer session: the complete offer or
// answer (an SDP text that already holds the gathered candidates), the
// remote description, the channels the other side opens and the
// connection's events, behind asynchronous operations and one event stream.
// Also the process-wide WebRTC set-up: field trials, the engine's log, the
// host and viewer factories and the host audio device.
//
// Threads: WebRTC calls the observer on its signalling thread, which only
// feeds the streams. The asynchronous operations run on the calling task.
// cerrar() may be called from any thread.

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Nucleo/Red/CanalDeControl.h"
#include "Nucleo/Red/Medidas.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/Flujo.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "api/scoped_refptr.h"

namespace zv {

class SonidoDeLaMac;

// WebRTC gave neither a session description nor an error, or there was no
// local description after gathering.
class ErrorDeConexion : public std::exception {
 public:
  enum Caso { sinDescripcion };
  ErrorDeConexion(Caso caso) noexcept : caso_(caso) {}
  Caso caso() const noexcept { return caso_; }
  // The user-facing description.
  const char* what() const noexcept override;
  friend bool operator==(const ErrorDeConexion& a, const ErrorDeConexion& b) noexcept { return a.caso_ == b.caso_; }

 private:
  Caso caso_;
};

// WebRTC's own error from creating or applying a description, as it came.
class ErrorDeWebRTC : public std::runtime_error {
 public:
  explicit ErrorDeWebRTC(webrtc::RTCError error);
  webrtc::RTCErrorType tipo() const noexcept { return tipo_; }

 private:
  webrtc::RTCErrorType tipo_;
};

class ConexionWebRTC final : public webrtc::PeerConnectionObserver,
                             public std::enable_shared_from_this<ConexionWebRTC> {
 public:
  // --- Events ---------------------------------------------------------
  using EstadoDeConexion = webrtc::PeerConnectionInterface::PeerConnectionState;
  struct Estado {
    EstadoDeConexion estado;
  };
  // The other side opened a channel labelled neither "archivos" nor "entrada".
  struct CanalAbierto {
    std::shared_ptr<CanalDeControl> canal;
  };
  struct CanalDeArchivos {
    std::shared_ptr<CanalDeControl> canal;
  };
  struct CanalDeEntrada {
    std::shared_ptr<CanalDeControl> canal;
  };
  struct Receptor {
    rtc::scoped_refptr<webrtc::RtpReceiverInterface> receptor;
  };
  using Evento = std::variant<Estado, CanalAbierto, CanalDeArchivos, CanalDeEntrada, Receptor>;

  // --- Process-wide set-up ---------------------------------------------
  static inline const std::string etiquetaDeControl = "control";
  static inline const std::string etiquetaDeArchivos = "archivos";
  static inline const std::string etiquetaDeEntrada = "entrada";

  // Durations of the host session, on the monotonic clock.
  static constexpr std::chrono::seconds plazoSinConexion{10};
  static constexpr std::chrono::seconds plazoParaConectar{30};
  static constexpr std::chrono::seconds intervaloDelLatido{2};
  static constexpr std::chrono::seconds plazoDelLatido{12};

  struct PruebasDeCampo {
    // The video pacing and eleven other trials, and the screen-share pacing
    // that makes the video pacing hold for a screen-cast track.
    std::map<std::string, std::string> mapa;
    // "name/value/" for each entry in ascending byte order of the name.
    std::string texto;
  };
  // Built once per process; the first read also makes it WebRTC's global
  // field-trial string.
  static const PruebasDeCampo& pruebasDeCampo();

  // Routes the engine's warnings and errors into the core log, once per
  // process. Every factory's creation calls it first.
  static void registrarMotor();
  // The log line for one engine message.
  static std::string lineaDelMotor(std::string_view mensaje);

  // The one host audio device of the process, made on first use.
  static const rtc::scoped_refptr<SonidoDeLaMac>& sonidoDelAnfitrion();
  // The host peer-connection factory, made on first use and shared by every
  // session of the process.
  static const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& fabricaDelAnfitrion();
  // The viewer's peer-connection factory (viewer applications only).
  static const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& fabricaDelVisor();

  // What every peer connection, host and viewer, is made with.
  static webrtc::PeerConnectionInterface::RTCConfiguration configuracion();

  // --- One connection ---------------------------------------------------
  explicit ConexionWebRTC(rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> fabrica);
  ~ConexionWebRTC() override;
  ConexionWebRTC(const ConexionWebRTC&) = delete;
  ConexionWebRTC& operator=(const ConexionWebRTC&) = delete;

  // What happened to the connection, in order; one consumer. Ends after
  // cerrar().
  plataforma::Flujo<Evento> eventos;

  // Absent only when the factory refused to make one.
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface>& conexion() const noexcept { return conexion_; }

  // Opens a data channel on the connection and wraps it, with the size check
  // of the negotiated maximum (see CanalDeControl); null when WebRTC refuses
  // the channel or there is no connection. The channels the other side opens
  // come wrapped the same way in the events.
  std::shared_ptr<CanalDeControl> crearCanal(const std::string& etiqueta, const webrtc::DataChannelInit& configuracion);

  // The largest data-channel message the peer accepts, as the SCTP transport
  // negotiated it; absent before the descriptions are both applied. Any
  // thread.
  std::optional<std::size_t> maximoDeMensaje() const;

  // The offer with every video format the factory sends (see
  // FormatosDeLaOferta) and the stereo Opus rewrite, set as the local description,
  // with the candidates gathered within at most 3 s. Throws ErrorDeWebRTC
  // or ErrorDeConexion.
  plataforma::Asincrono<std::string> ofertaCompleta();
  // Applies the viewer's answer. Throws ErrorDeWebRTC.
  plataforma::Asincrono<void> aceptar(std::string respuesta);
  // The viewer side: applies the offer, lets `antesDeResponder` work on the
  // connection, then makes the complete answer as ofertaCompleta does.
  plataforma::Asincrono<std::string> respuestaCompleta(
      std::string oferta, std::function<void(webrtc::PeerConnectionInterface&)> antesDeResponder = {});

  // Closes the connection (its transports and channels with it), then ends
  // `eventos`.
  void cerrar();

  // One statistics snapshot; `bytesAntes` and `momentoAntes` come from the
  // previous call (0 and any time the first time). Returns the figures and
  // the byte count for the next call. Never fails.
  plataforma::Asincrono<std::pair<Medidas, double>> medir(double bytesAntes, plataforma::Fecha momentoAntes);

  // The line logged the first time in the process a snapshot sees the Mac's
  // sound arrive.
  static std::string lineaDeSonido(double kilobytes, double energia);

  // The media id of the first audio section the offerer only receives.
  static std::optional<std::string> midDelMicrofono(std::string_view sdp);

  // Asks every Opus 48 kHz format line for stereo at up to 192000 bit/s.
  static std::string estereoOpus(const std::string& sdp);

  // How long the complete offer or answer waits for candidate gathering.
  static constexpr std::chrono::seconds esperaDeRecoleccion{3};

 private:
  // Keeps only the newest "gathering complete"; never finished.
  class Recoleccion {
   public:
    void completar();
    // Resumes at once when completed before; else on completion, after
    // `limite` or on cancellation, whichever comes first.
    plataforma::Asincrono<void> esperar(plataforma::Duracion limite);

   private:
    std::mutex candado_;
    bool completa_ = false;
    std::optional<plataforma::Continuacion<void>> esperando_;
  };

  ConexionWebRTC(rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> fabrica,
                 std::pair<plataforma::Flujo<Evento>, plataforma::Flujo<Evento>::Continuacion> flujo);

  CanalDeControl::FuenteDelMaximo fuenteDelMaximo();
  plataforma::Asincrono<std::unique_ptr<webrtc::SessionDescriptionInterface>> crear(bool oferta);
  plataforma::Asincrono<void> fijarLocal(std::unique_ptr<webrtc::SessionDescriptionInterface> d);
  plataforma::Asincrono<void> fijarRemota(std::unique_ptr<webrtc::SessionDescriptionInterface> d);
  plataforma::Asincrono<std::string> descripcionLocal();
  static std::unique_ptr<webrtc::SessionDescriptionInterface> estereoOpus(
      std::unique_ptr<webrtc::SessionDescriptionInterface> d);
  static std::unique_ptr<webrtc::SessionDescriptionInterface> descripcionDeTexto(webrtc::SdpType tipo,
                                                                                 const std::string& sdp);

  // webrtc::PeerConnectionObserver, on WebRTC's signalling thread.
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface>) override {}
  void OnRemoveStream(rtc::scoped_refptr<webrtc::MediaStreamInterface>) override {}
  void OnRenegotiationNeeded() override {}
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
  void OnIceCandidatesRemoved(const std::vector<cricket::Candidate>&) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState estado) override;
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> canal) override;
  void OnConnectionChange(EstadoDeConexion estado) override;
  void OnAddTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receptor,
                  const std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>>&) override;

  plataforma::Flujo<Evento>::Continuacion continuacion_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> conexion_;
  std::shared_ptr<Recoleccion> recoleccion_;
  // The factory's video formats for sending, in its order (none on a viewer).
  std::vector<webrtc::RtpCodecCapability> formatosDeVideo_;
};

}  // namespace zv

template <>
struct std::hash<zv::ErrorDeConexion> {
  std::size_t operator()(const zv::ErrorDeConexion& e) const noexcept { return std::hash<int>()(e.caso()); }
};
