// The session object and its offer.

#include "Anfitrion/Sesion/SesionDelAnfitrion.h"

#include <atomic>

#include "Anfitrion/App/Anfitrion.h"
#include "Anfitrion/Sesion/BloqueoLocal.h"
#include "Anfitrion/Sesion/Despierta.h"
#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Anfitrion/Vigias/DictadoDeLaMac.h"
#include "Anfitrion/Vigias/VigiaDeApps.h"
#include "Anfitrion/Vigias/VigiaDelFoco.h"
#include "Anfitrion/Vigias/VigiaDelPuntero.h"
#include "Anfitrion/Vigias/VigiaDelTeclado.h"
#include "Anfitrion/Vigias/Vigias.h"
#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "api/audio_options.h"
#include "api/rtp_parameters.h"
#include "api/rtp_transceiver_interface.h"
#include "api/transport/bitrate_settings.h"

namespace zv {

namespace pl = plataforma;

namespace {

// In bits per second. The same ceiling goes into the video encodings and into the connection's own
// bitrate settings, so changing it moves both.
constexpr int tasaMaxima = 100'000'000;
constexpr double cuadrosMaximos = 60;
const std::vector<std::string> flujoDelEscritorio = {"escritorio"};
// Counts session objects, not connected viewers: the constructor raises it and the destructor
// lowers it, so a closed session still counts while something holds it.
std::atomic<std::size_t> sesionesVivas{0};

// Null when the host sends no sound, and the offer then has no sound section. The constructor
// calls this, so the setting is read once per session and a later change reaches only the next
// one.
rtc::scoped_refptr<webrtc::AudioTrackInterface> pistaDeSonidoSiSeManda(
    const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& fabrica) {
  if (!Anfitrion::enviaSonido()) return nullptr;
  // The Mac's sound goes out as it is: no voice processing.
  cricket::AudioOptions sinProceso;
  // Each switch is set to false explicitly, because an option left unset leaves the choice to the
  // library.
  sinProceso.echo_cancellation = false;
  sinProceso.auto_gain_control = false;
  sinProceso.noise_suppression = false;
  sinProceso.highpass_filter = false;
  auto fuente = fabrica->CreateAudioSource(sinProceso);
  return fabrica->CreateAudioTrack("sonido", fuente.get());
}

// A send-only transceiver of the desktop stream; its one encoding carries
// the limits already, since a sender has nothing to adjust before the
// negotiation in this library.
webrtc::RtpTransceiverInit soloEnvio(std::optional<bool> activa) {
  webrtc::RtpTransceiverInit init;
  init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
  init.stream_ids = flujoDelEscritorio;
  // Empty means no encoding is given, so the video limits stay off the sound track. True or false
  // gives one encoding that is negotiated either way but sends only when active.
  if (activa) {
    webrtc::RtpEncodingParameters codificacion;
    codificacion.max_bitrate_bps = tasaMaxima;
    codificacion.max_framerate = cuadrosMaximos;
    codificacion.active = *activa;
    init.send_encodings = {codificacion};
  }
  return init;
}

// Reads the parameters right before writing them back, as the library wants.
template <class F>
void cambiarParametros(const rtc::scoped_refptr<webrtc::RtpSenderInterface>& emisor, F&& cambio) {
  if (!emisor) return;
  auto parametros = emisor->GetParameters();
  cambio(parametros);
  emisor->SetParameters(parametros);
}

}  // namespace

bool UnaVez::primeraVez() {
  std::lock_guard bloqueo(candado);
  // The exchange returns the old value: the first call finds false and answers true, later ones
  // find true and answer false. The lock keeps two threads from both finding false.
  return !std::exchange(hecho, true);
}

std::shared_ptr<SesionDelAnfitrion> SesionDelAnfitrion::crear(std::string nombreDelVisor) {
  return std::make_shared<SesionDelAnfitrion>(Privado{}, std::move(nombreDelVisor),
                                              ConexionWebRTC::fabricaDelAnfitrion());
}

// Members are initialised in the order the header declares them, so `fuente` must stay declared
// before `capturador` and `pista`, which use it. The extras are numbered from 1 because 0 is the
// main screen: `extras[0]` is screen 1.
SesionDelAnfitrion::SesionDelAnfitrion(Privado, std::string nombre,
                                       const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& fabrica)
    : nombreDelVisor(std::move(nombre)),
      conexion(std::make_shared<ConexionWebRTC>(fabrica)),
      fuente(FuenteDePantalla::crear()),
      capturador(std::make_shared<CapturadorDePantalla>(fuente)),
      pista(fabrica->CreateVideoTrack("pantalla", fuente.get())),
      pistaDeSonido(pistaDeSonidoSiSeManda(fabrica)),
      ultimoDelVisor(pl::Reloj::ahora()),
      transferencias(std::make_shared<Transferencias>(&SesionDelAnfitrion::carpetaDeRecibidos)),
      extras{PantallaExtra::crear(1, fabrica), PantallaExtra::crear(2, fabrica), PantallaExtra::crear(3, fabrica)},
      dictado(std::make_shared<DictadoDeLaMac>()) {
  sesionesVivas.fetch_add(1, std::memory_order_relaxed);
}

// Whatever is still held goes with the object; closing was explicit, and a
// session dropped unconnected has nothing process-wide to give back.
SesionDelAnfitrion::~SesionDelAnfitrion() { sesionesVivas.fetch_sub(1, std::memory_order_acq_rel); }

std::size_t SesionDelAnfitrion::vivas() noexcept { return sesionesVivas.load(std::memory_order_acquire); }

std::filesystem::path SesionDelAnfitrion::carpetaDeRecibidos() { return Transferencias::carpetaDeRecibidos(); }

bool SesionDelAnfitrion::conectada() const {
  std::lock_guard bloqueo(candado);
  return conectada_;
}

// Tracks and channels are added first and the offer is made last. Without a peer connection it
// throws before adding anything.
pl::Asincrono<std::string> SesionDelAnfitrion::prepararOferta() {
  const auto& pc = conexion->conexion();
  if (!pc) throw ErrorDeConexion(ErrorDeConexion::sinDescripcion);

  // The media sections come in this order: main screen, three extra
  // screens, sound, microphone.
  if (auto t = pc->AddTransceiver(pista, soloEnvio(true)); t.ok()) {
    emisor = t.value()->sender();
    cambiarParametros(emisor, [](webrtc::RtpParameters& p) {
      // When bandwidth or processor time runs short, the frame rate drops before the resolution,
      // which keeps text on the desktop readable.
      p.degradation_preference = webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
      for (auto& c : p.encodings) {
        c.max_bitrate_bps = tasaMaxima;
        c.max_framerate = cuadrosMaximos;
      }
    });
  }
  // Extra screens start switched off; a viewer's request switches them on.
  for (const auto& extra : extras) {
    auto t = pc->AddTransceiver(extra->pista, soloEnvio(false));
    // A screen that cannot be added is skipped, and the remaining ones are still tried.
    if (!t.ok()) continue;
    extra->emisor = t.value()->sender();
    cambiarParametros(extra->emisor, [](webrtc::RtpParameters& p) {
      p.degradation_preference = webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
    });
    // The parameters are fetched anew because each set read from a sender serves for a single
    // write.
    cambiarParametros(extra->emisor, [](webrtc::RtpParameters& p) {
      for (auto& c : p.encodings) {
        c.active = false;
        c.max_framerate = cuadrosMaximos;
        c.max_bitrate_bps = tasaMaxima;
      }
    });
  }
  // With sound and microphone both off, the offer has four media sections, 1 + 3 video; with both
  // on it has six.
  if (pistaDeSonido) pc->AddTransceiver(pistaDeSonido, soloEnvio(std::nullopt));

  const bool recibeMicrofono = pl::PreferenciasDelUsuario::estandar().booleano("recibeMicrofono");
  const auto& sonido = ConexionWebRTC::sonidoDelAnfitrion();
  // Written on both outcomes, so a refusal is recorded as well as a permission.
  sonido->reproduccionPermitida.escribir(recibeMicrofono);
  sonido->dispositivoDeReproduccion.escribir(Anfitrion::microfonoElegido());
  if (recibeMicrofono) {
    webrtc::RtpTransceiverInit soloRecibe;
    soloRecibe.direction = webrtc::RtpTransceiverDirection::kRecvOnly;
    soloRecibe.stream_ids = {"microfono"};
    pc->AddTransceiver(cricket::MEDIA_TYPE_AUDIO, soloRecibe);
  }

  // Both channels must exist before the offer is made, or its SDP would have no data section for
  // them.
  control = conexion->crearCanal(ConexionWebRTC::etiquetaDeControl, CanalDeControl::configuracion());
  canalDeArchivos = conexion->crearCanal(ConexionWebRTC::etiquetaDeArchivos, CanalDeControl::configuracion());

  webrtc::BitrateSettings tasas;
  // These limits cover the whole connection: four video encodings may each be capped at 100
  // Mbit/s, yet together they share 100. Estimation starts at 8 Mbit/s.
  tasas.min_bitrate_bps = 1'000'000;
  tasas.start_bitrate_bps = 8'000'000;
  tasas.max_bitrate_bps = tasaMaxima;
  pc->SetBitrate(tasas);

  co_return co_await conexion->ofertaCompleta();
}

}  // namespace zv
