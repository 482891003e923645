#pragma once
// One host-to-viewer call in one process, set up as a session would: the
// host, on the process-wide host factory, offers a send-only screen (fed by
// a synthetic moving picture), the "sonido" track fed by the host audio
// device, a receive-only microphone section and the channels "control" and
// "archivos"; the viewer, on the viewer factory, opens "entrada" and
// answers. Offer and answer travel as texts. Gathering is on loopback only.
//
// The destructor closes both sides and releases every WebRTC object in
// order; the factories themselves live for the process.

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Nucleo/Red/CanalDeControl.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/EsperasDeWebRTC.h"
#include "PantallaDePrueba.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "Plataforma/Sonido/MotorDeSonido.h"
#include "Plataforma/Video/BuferDePixeles.h"
#include "Plataforma/Video/TiposDeVideo.h"
#include "Recolector.h"
#include "RedDePrueba.h"
#include "SDPDePrueba.h"
#include "SonidoDePrueba.h"
#include "api/media_stream_interface.h"
#include "api/rtp_transceiver_interface.h"
#include "api/stats/rtc_stats_report.h"

namespace zv::pruebas {

// WebRTC's statistics of one side, now.
inline rtc::scoped_refptr<const webrtc::RTCStatsReport> informe(ConexionWebRTC& c) {
  return plataforma::ejecutarYEsperar([&]() -> plataforma::Asincrono<rtc::scoped_refptr<const webrtc::RTCStatsReport>> {
    auto espera = pedirEstadisticas(c.conexion());
    co_return co_await espera;
  });
}

// One ConexionWebRTC::medir from a plain thread: the figures since a reading
// of `bytesAntes` at `momentoAntes`, and the byte count to give the next one.
inline std::pair<Medidas, double> medicion(ConexionWebRTC& c, double bytesAntes = 0,
                                           plataforma::Fecha momentoAntes = plataforma::Reloj::fecha()) {
  return plataforma::ejecutarYEsperar([&]() -> plataforma::Asincrono<std::pair<Medidas, double>> {
    co_return co_await c.medir(bytesAntes, momentoAntes);
  });
}

// Waits, polling, for a channel to open; answers whether it did in time.
inline bool esperarAbierto(const CanalDeControl& canal, std::chrono::milliseconds limite = std::chrono::seconds(5)) {
  const auto hasta = std::chrono::steady_clock::now() + limite;
  while (!canal.abierto()) {
    if (std::chrono::steady_clock::now() >= hasta) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs `paso` every `periodo` on a thread of its own until stopped.
class Ritmo {
 public:
  Ritmo(std::chrono::microseconds periodo, std::function<void()> paso)
      : hilo_([this, periodo, paso = std::move(paso)] {
          auto siguiente = std::chrono::steady_clock::now();
          while (!parar_.load()) {
            paso();
            siguiente += periodo;
            std::this_thread::sleep_until(siguiente);
          }
        }) {}
  ~Ritmo() { detener(); }
  void detener() {
    parar_ = true;
    if (hilo_.joinable()) hilo_.join();
  }

 private:
  std::atomic<bool> parar_{false};
  std::thread hilo_;
};

class LlamadaDePrueba {
 public:
  using Evento = ConexionWebRTC::Evento;

  struct Opciones {
    int ancho = 640;
    int alto = 360;
    // Video codec names taken out of the offer on its way to the viewer, as
    // for a viewer that cannot decode them ("H265").
    std::vector<std::string> sinCodecs;
    // Desktops the moving picture cycles through.
    int fondos = 8;
    // What the host applies in place of the viewer's answer, as for a viewer
    // stack that answers differently.
    std::function<std::string(std::string)> cambiarRespuesta;
    // What the viewer answers in place of the host's offer, as for a viewer
    // that keeps only the formats it accepts.
    std::function<std::string(std::string)> cambiarOferta;
  };

  LlamadaDePrueba() : LlamadaDePrueba(Opciones()) {}
  explicit LlamadaDePrueba(Opciones opciones) : opciones_(std::move(opciones)) {
    instalarRedDeLoopback();
    auto fabrica = ConexionWebRTC::fabricaDelAnfitrion();
    anfitrion = std::make_shared<ConexionWebRTC>(fabrica);
    visor = std::make_shared<ConexionWebRTC>(ConexionWebRTC::fabricaDelVisor());
    eventosDelAnfitrion = std::make_unique<Recolector<Evento>>(anfitrion->eventos);
    eventosDelVisor = std::make_unique<Recolector<Evento>>(visor->eventos);
    auto& pc = *anfitrion->conexion();

    fuente = FuenteDePantallaDePrueba::crear();
    pista = fabrica->CreateVideoTrack("pantalla", fuente.get());
    webrtc::RtpTransceiverInit soloEnvio;
    soloEnvio.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    soloEnvio.stream_ids = {"escritorio"};
    // Before the negotiation a sender has no encodings to adjust: the screen's
    // limits go with the transceiver.
    webrtc::RtpTransceiverInit pantalla = soloEnvio;
    webrtc::RtpEncodingParameters codificacion;
    codificacion.max_bitrate_bps = 100'000'000;
    codificacion.max_framerate = 60;
    pantalla.send_encodings = {codificacion};
    video = pc.AddTransceiver(pista, pantalla).MoveValue();
    auto parametros = video->sender()->GetParameters();
    parametros.degradation_preference = webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
    video->sender()->SetParameters(parametros);

    cricket::AudioOptions sinProceso;
    sinProceso.echo_cancellation = false;
    sinProceso.auto_gain_control = false;
    sinProceso.noise_suppression = false;
    sinProceso.highpass_filter = false;
    fuenteDeSonido = fabrica->CreateAudioSource(sinProceso);
    pistaDeSonido = fabrica->CreateAudioTrack("sonido", fuenteDeSonido.get());
    sonido = pc.AddTransceiver(pistaDeSonido, soloEnvio).MoveValue();

    webrtc::RtpTransceiverInit soloRecibe;
    soloRecibe.direction = webrtc::RtpTransceiverDirection::kRecvOnly;
    soloRecibe.stream_ids = {"microfono"};
    microfono = pc.AddTransceiver(cricket::MEDIA_TYPE_AUDIO, soloRecibe).MoveValue();

    control = anfitrion->crearCanal(ConexionWebRTC::etiquetaDeControl, CanalDeControl::configuracion());
    archivos = anfitrion->crearCanal(ConexionWebRTC::etiquetaDeArchivos, CanalDeControl::configuracion());

    pantallas = std::make_unique<PantallasNumeradas>(opciones_.ancho, opciones_.alto, opciones_.fondos);
  }

  ~LlamadaDePrueba() {
    detenerVideo();
    detenerSonido();
    if (pistaRecibida) pistaRecibida->RemoveSink(&cuadros);
    visor->cerrar();
    anfitrion->cerrar();
    eventosDelAnfitrion.reset();
    eventosDelVisor.reset();
    control.reset();
    archivos.reset();
    entrada.reset();
    pistaRecibida = nullptr;
    video = sonido = microfono = nullptr;
    pista = nullptr;
    pistaDeSonido = nullptr;
    fuente = nullptr;
    fuenteDeSonido = nullptr;
    anfitrion.reset();
    visor.reset();
  }

  // Offer, answer and its application; then the viewer's decoded frames go
  // to `cuadros`. Returns the offer and the answer.
  std::pair<std::string, std::string> conectar() {
    auto antesDeResponder = [this](webrtc::PeerConnectionInterface&) {
      entrada = visor->crearCanal(ConexionWebRTC::etiquetaDeEntrada, CanalDeControl::configuracionDeEntrada());
    };
    auto textos = plataforma::ejecutarYEsperar(
        [this, antesDeResponder]() -> plataforma::Asincrono<std::pair<std::string, std::string>> {
          std::string oferta = co_await anfitrion->ofertaCompleta();
          std::string recibida = sinCodecsDeVideo(oferta, opciones_.sinCodecs);
          if (opciones_.cambiarOferta) recibida = opciones_.cambiarOferta(recibida);
          std::string respuesta = co_await visor->respuestaCompleta(recibida, antesDeResponder);
          // Named first: g++ 12 mishandles a temporary made by ?: inside co_await.
          std::string aplicada = respuesta;
          if (opciones_.cambiarRespuesta) aplicada = opciones_.cambiarRespuesta(respuesta);
          co_await anfitrion->aceptar(aplicada);
          co_return std::make_pair(oferta, respuesta);
        });
    // The estimator's limits, as the session sets them. Set before the
    // negotiation this library forgets the start rate (it begins at 300 kbit/s).
    webrtc::BitrateSettings tasas;
    tasas.min_bitrate_bps = 1'000'000;
    tasas.start_bitrate_bps = 8'000'000;
    tasas.max_bitrate_bps = 100'000'000;
    anfitrion->conexion()->SetBitrate(tasas);
    for (auto& t : visor->conexion()->GetTransceivers()) {
      if (t->media_type() != cricket::MEDIA_TYPE_VIDEO) continue;
      pistaRecibida = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
          static_cast<webrtc::VideoTrackInterface*>(t->receiver()->track().get()));
      pistaRecibida->AddOrUpdateSink(&cuadros, rtc::VideoSinkWants());
      break;
    }
    return textos;
  }

  // The viewer's wrapper of a host channel, once its event came.
  template <class Caso>
  static std::shared_ptr<CanalDeControl> canalDe(Recolector<Evento>& eventos) {
    std::shared_ptr<CanalDeControl> canal;
    eventos.esperar([&](const std::vector<Evento>& v) {
      for (const auto& e : v) {
        if (auto c = std::get_if<Caso>(&e)) canal = c->canal;
      }
      return canal != nullptr;
    });
    return canal;
  }

  bool conectada(Recolector<Evento>& eventos, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    return eventos.esperar(
        [](const std::vector<Evento>& v) {
          for (const auto& e : v) {
            auto s = std::get_if<ConexionWebRTC::Estado>(&e);
            if (s && s->estado == webrtc::PeerConnectionInterface::PeerConnectionState::kConnected) return true;
          }
          return false;
        },
        limite);
  }

  // Hands the source one picture carrying `numero`; answers the time it is
  // stamped with.
  std::chrono::steady_clock::time_point entregarCuadro(std::uint16_t numero) {
    auto pantalla = pantallas->crear(numero);
    const auto ahora = std::chrono::steady_clock::now();
    fuente->entregar(std::move(pantalla),
                     std::chrono::duration_cast<std::chrono::microseconds>(ahora.time_since_epoch()).count());
    return ahora;
  }

  // Frames numbered from `primero` at `porSegundo` until detenerVideo().
  void alimentarVideo(int porSegundo, std::uint16_t primero = 0) {
    siguienteCuadro_ = primero;
    video_ = std::make_unique<Ritmo>(std::chrono::microseconds(1'000'000 / porSegundo),
                                     [this] { entregarCuadro(siguienteCuadro_++); });
  }
  void detenerVideo() { video_.reset(); }
  std::uint16_t siguienteCuadro() const { return siguienteCuadro_; }

  // The Mac's sound, 10 ms at a time, into the host audio device, and the
  // viewer's default output pulled at the same pace into `recibido`.
  void alimentarSonido(double izquierda, double derecha) {
    sonido_ = std::make_unique<Ritmo>(std::chrono::milliseconds(10), [this, izquierda, derecha,
                                                                      desde = std::int64_t(0)]() mutable {
      ConexionWebRTC::sonidoDelAnfitrion()->entregar(*tono(izquierda, derecha, desde, 480));
      desde += 480;
      auto salida = plataforma::MotorDeSonido::simularSalida(plataforma::HardwareDeSonido::salidaPredeterminada(), 480);
      if (!salida) return;
      std::lock_guard bloqueo(candadoDeSonido_);
      recibido_.insert(recibido_.end(), salida->begin(), salida->end());
    });
  }
  void detenerSonido() { sonido_.reset(); }
  std::vector<std::int16_t> sonidoRecibido() const {
    std::lock_guard bloqueo(candadoDeSonido_);
    return recibido_;
  }
  void vaciarSonidoRecibido() {
    std::lock_guard bloqueo(candadoDeSonido_);
    recibido_.clear();
  }

  std::shared_ptr<ConexionWebRTC> anfitrion, visor;
  std::unique_ptr<Recolector<Evento>> eventosDelAnfitrion, eventosDelVisor;
  rtc::scoped_refptr<FuenteDePantallaDePrueba> fuente;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> pista;
  rtc::scoped_refptr<webrtc::AudioSourceInterface> fuenteDeSonido;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> pistaDeSonido;
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> video, sonido, microfono;
  // The host's two channels and the viewer's "entrada".
  std::shared_ptr<CanalDeControl> control, archivos, entrada;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> pistaRecibida;
  SumideroDeCuadros cuadros;
  std::unique_ptr<PantallasNumeradas> pantallas;

 private:
  Opciones opciones_;
  std::atomic<std::uint16_t> siguienteCuadro_{0};
  std::unique_ptr<Ritmo> video_;
  std::unique_ptr<Ritmo> sonido_;
  mutable std::mutex candadoDeSonido_;
  std::vector<std::int16_t> recibido_;
};

}  // namespace zv::pruebas
