/*
 * Owns one WebRTC peer connection and offers its negotiation as coroutines, its notifications as a
 * stream of events. An offer goes from ofertaCompleta on one side to respuestaCompleta on the
 * other, and the answer comes back to aceptar; both texts are returned after a bounded wait for
 * ICE gathering, with the candidates found so far inside. The coroutines and channels rely on
 * shared_from_this or weak_from_this, so the object must be owned by a shared_ptr. The host's and
 * the viewer's factories, the field trials and the log sink are made once and last for the whole
 * process.
 */
#include "Nucleo/Red/ConexionWebRTC.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

#include "Nucleo/Medios/DecodificadorVT.h"
#include "Nucleo/Medios/FabricaDeCodificadores.h"
#include "Nucleo/Medios/FabricaDeDecodificadores.h"
#include "Nucleo/Medios/SalidaDeSonido.h"
#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Red/EsperasDeWebRTC.h"
#include "Nucleo/Red/FormatosDeLaOferta.h"
#include "Nucleo/Red/MotorWebRTC.h"
#include "api/sctp_transport_interface.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "rtc_base/logging.h"
#include "rtc_base/rtc_certificate_generator.h"
#include "rtc_base/ssl_adapter.h"
#include "system_wrappers/include/field_trial.h"

namespace zv {

using plataforma::Asincrono;
using plataforma::Continuacion;

// --- Errors -----------------------------------------------------------------

const char* ErrorDeConexion::what() const noexcept {
  // String literals, so the pointer stays valid after the exception is gone.
  switch (caso_) {
    case sinDescripcion:
      return "WebRTC no pudo preparar la conexión.";
  }
  return "WebRTC no pudo preparar la conexión.";
}

ErrorDeWebRTC::ErrorDeWebRTC(webrtc::RTCError error) : std::runtime_error(error.message()), tipo_(error.type()) {}

// --- Process-wide set-up ----------------------------------------------------

const ConexionWebRTC::PruebasDeCampo& ConexionWebRTC::pruebasDeCampo() {
  static const PruebasDeCampo pruebas = [] {
    PruebasDeCampo p;
    p.mapa = {
        {"WebRTC-Bwe-TrendlineEstimatorSettings", "window_size:100"},
        {"WebRTC-FlexFEC-03", "Enabled"},
        {"WebRTC-FlexFEC-03-Advertised", "Enabled"},
        {"WebRTC-ForcePlayoutDelay", "min_ms:0,max_ms:0"},
        {"WebRTC-ForceSendPlayoutDelay", "min_ms:0,max_ms:0"},
        {"WebRTC-Pacer-DrainQueue", "Enabled"},
        {"WebRTC-Pacer-FastRetransmissions", "Enabled"},
        {"WebRTC-QpParsingKillSwitch", "Enabled"},
        {"WebRTC-ReceiveBufferSize", "size_bytes:4194304"},
        {"WebRTC-SendBufferSizeBytes", "4194304"},
        {"WebRTC-Video-H26xPacketBuffer", "Enabled"},
        {"WebRTC-Video-Pacing", "max_delay:2ms"},
    };
    // This library paces a screen-cast track by its own screen-share
    // settings (pacing factor 1.0, a queue of up to 2875 ms) and ignores the
    // video pacing above for it: a large frame then trickles out at the
    // estimated rate. These settings carry that pacing over to the screen:
    // the same factor (2.5) and the same 2 ms queue limit; the rest as the
    // library has them.
    p.mapa.emplace("WebRTC-ProbingScreenshareBwe", "2.5,2,80,40,-60,3");
    // std::map keeps its keys in byte order, the order of the text.
    for (const auto& [nombre, valor] : p.mapa) p.texto += nombre + "/" + valor + "/";
    // The text is a run of name/value/ pairs, such as
    // WebRTC-FlexFEC-03/Enabled/WebRTC-FlexFEC-03-Advertised/Enabled/.
    return p;
  }();
  // WebRTC keeps the pointer: the text lives as long as the process.
  static const bool global = [] {
    // Sets the trials for the code that reads the global text; the factories also get the same
    // text through their Partes.
    webrtc::field_trial::InitFieldTrialsFromString(pruebas.texto.c_str());
    return true;
  }();
  (void)global;
  return pruebas;
}

std::string ConexionWebRTC::lineaDelMotor(std::string_view mensaje) {
  // Takes an unsigned char because std::isspace is undefined for negative values, which the bytes
  // of accented letters can be where char is signed.
  const auto blanco = [](unsigned char c) { return std::isspace(c) != 0; };
  auto inicio = std::find_if_not(mensaje.begin(), mensaje.end(), blanco);
  // Searches backwards no further than the start already found, so a message of blanks alone gives
  // an empty range and the line "Motor: ".
  auto fin = std::find_if_not(mensaje.rbegin(), std::make_reverse_iterator(inicio), blanco).base();
  return "Motor: " + std::string(inicio, fin);
}

namespace {

class SumideroDelMotor final : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& mensaje) override {
    RegistroNucleo::diario().info(ConexionWebRTC::lineaDelMotor(mensaje));
  }
};

}  // namespace

void ConexionWebRTC::registrarMotor() {
  // Both factories call this; the static makes it run once, since a second sink would write each
  // warning twice.
  static const bool registrado = [] {
    // Debian's library is built for debugging and would also print every
    // informational line to standard error.
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    // Kept for the whole process.
    rtc::LogMessage::AddLogToStream(new SumideroDelMotor, rtc::LS_WARNING);
    return true;
  }();
  (void)registrado;
}

const rtc::scoped_refptr<SonidoDeLaMac>& ConexionWebRTC::sonidoDelAnfitrion() {
  // Never released: WebRTC's threads may still reach it at exit.
  static const auto* sonido = new rtc::scoped_refptr<SonidoDeLaMac>(SonidoDeLaMac::crear());
  return *sonido;
}

const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& ConexionWebRTC::fabricaDelAnfitrion() {
  // The factory and its threads live as long as the process.
  static const MotorWebRTC* motor = [] {
    // The log comes first so that warnings from the rest of the set-up reach it, and SSL is ready
    // before the engine is built.
    registrarMotor();
    rtc::InitializeSSL();
    MotorWebRTC::Partes partes;
    partes.codificadores = std::make_unique<FabricaDeCodificadores>();
    // The same object that sonidoDelAnfitrion() gives out, so whoever calls that reaches the
    // device this factory uses.
    partes.sonido = sonidoDelAnfitrion();
    // Calling pruebasDeCampo() here also sets the global trials, before the engine exists.
    partes.pruebasDeCampo = pruebasDeCampo().texto;
    return new MotorWebRTC(std::move(partes));
  }();
  return motor->fabrica();
}

// An engine apart from the host's, with decoders where that one has encoders and its own sound
// output. Like that one it is built on first use and not destroyed.
const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& ConexionWebRTC::fabricaDelVisor() {
  static const MotorWebRTC* motor = [] {
    registrarMotor();
    rtc::InitializeSSL();
    MotorWebRTC::Partes partes;
    partes.decodificadores = std::make_unique<FabricaDeDecodificadores>();
    partes.sonido = SalidaDeSonido::crear();
    partes.pruebasDeCampo = pruebasDeCampo().texto;
    return new MotorWebRTC(std::move(partes));
  }();
  return motor->fabrica();
}

webrtc::PeerConnectionInterface::RTCConfiguration ConexionWebRTC::configuracion() {
  webrtc::PeerConnectionInterface::RTCConfiguration c;
  // With no STUN or TURN server, gathering yields this machine's own addresses and no reflexive or
  // relayed ones.
  c.servers.clear();
  c.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  // Together with the required RTCP multiplexing below, this carries all media and data over one
  // transport, so a single set of candidates serves the whole connection.
  c.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  c.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
  c.tcp_candidate_policy = webrtc::PeerConnectionInterface::kTcpCandidatePolicyEnabled;
  c.candidate_network_policy = webrtc::PeerConnectionInterface::kCandidateNetworkPolicyAll;
  // Gathering once gives it an end: descripcionLocal waits for the complete state, which continual
  // gathering would not report.
  c.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_ONCE;
  // A new ECDSA certificate on each call. If none can be made the list stays empty and WebRTC
  // generates its own.
  if (auto certificado =
          rtc::RTCCertificateGenerator::GenerateCertificate(rtc::KeyParams(rtc::KT_ECDSA), absl::nullopt)) {
    c.certificates.push_back(certificado);
  }
  return c;
}

// --- One connection -----------------------------------------------------------

ConexionWebRTC::ConexionWebRTC(rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> fabrica)
    : ConexionWebRTC(std::move(fabrica), plataforma::Flujo<Evento>::crear()) {}

ConexionWebRTC::ConexionWebRTC(rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> fabrica,
                               std::pair<plataforma::Flujo<Evento>, plataforma::Flujo<Evento>::Continuacion> flujo)
    : eventos(std::move(flujo.first)),
      continuacion_(std::move(flujo.second)),
      recoleccion_(std::make_shared<Recoleccion>()) {
  // WebRTC keeps this bare pointer as its observer, which is why the destructor has to close the
  // connection.
  webrtc::PeerConnectionDependencies dependencias(this);
  auto creada = fabrica->CreatePeerConnectionOrError(configuracion(), std::move(dependencias));
  // On failure conexion_ stays null and the constructor does not throw; later, channel creation
  // returns null and negotiation throws sinDescripcion.
  if (creada.ok()) conexion_ = creada.MoveValue();
  // Kept for ofertaCompleta, which completes the offer's video formats from this list.
  formatosDeVideo_ = fabrica->GetRtpSenderCapabilities(cricket::MEDIA_TYPE_VIDEO).codecs;
}

ConexionWebRTC::~ConexionWebRTC() {
  // After Close WebRTC calls no observer any more; one that outlives us
  // would call freed memory.
  cerrar();
}

std::shared_ptr<CanalDeControl> ConexionWebRTC::crearCanal(const std::string& etiqueta,
                                                           const webrtc::DataChannelInit& configuracion) {
  if (!conexion_) return nullptr;
  auto creado = conexion_->CreateDataChannelOrError(etiqueta, &configuracion);
  if (!creado.ok()) return nullptr;
  return std::make_shared<CanalDeControl>(creado.MoveValue(), fuenteDelMaximo());
}

std::optional<std::size_t> ConexionWebRTC::maximoDeMensaje() const {
  if (!conexion_) return std::nullopt;
  // There is no SCTP transport until data channels have been negotiated, so the answer is absent
  // at first and callers have to ask again.
  const auto sctp = conexion_->GetSctpTransport();
  if (!sctp) return std::nullopt;
  // Read on the network thread, where the transport hops by itself.
  const auto maximo = sctp->Information().MaxMessageSize();
  // Written as a negated comparison so that NaN is refused along with values below 1.
  if (!maximo || !(*maximo >= 1)) return std::nullopt;
  // The limit can be infinite, and converting that to an integer is undefined; the cap of 1e15
  // fits a 64-bit size. 262144.0 simply becomes 262144.
  return static_cast<std::size_t>(std::min(*maximo, 1e15));
}

CanalDeControl::FuenteDelMaximo ConexionWebRTC::fuenteDelMaximo() {
  // Held weakly: a channel may outlive its connection.
  return [debil = weak_from_this()]() -> std::optional<std::size_t> {
    auto yo = debil.lock();
    return yo ? yo->maximoDeMensaje() : std::nullopt;
  };
}

void ConexionWebRTC::cerrar() {
  // Closed before the stream ends, so whatever WebRTC reports while closing can still enter it.
  // The destructor comes here again after an explicit call.
  if (conexion_) conexion_->Close();
  continuacion_.terminar();
}

Asincrono<std::string> ConexionWebRTC::ofertaCompleta() {
  // Keeps the connection alive across the suspensions, even if the caller lets go of it meanwhile.
  auto yo = shared_from_this();
  auto oferta = co_await crear(true);
  // The description is changed first as an object and then, for Opus, as text; both must come
  // before fijarLocal, which hands it over to WebRTC.
  completarFormatosDeVideo(*oferta->description(), formatosDeVideo_);
  co_await fijarLocal(estereoOpus(std::move(oferta)));
  co_return co_await descripcionLocal();
}

Asincrono<void> ConexionWebRTC::aceptar(std::string respuesta) {
  auto yo = shared_from_this();
  co_await fijarRemota(descripcionDeTexto(webrtc::SdpType::kAnswer, respuesta));
}

Asincrono<std::string> ConexionWebRTC::respuestaCompleta(
    std::string oferta, std::function<void(webrtc::PeerConnectionInterface&)> antesDeResponder) {
  auto yo = shared_from_this();
  co_await fijarRemota(descripcionDeTexto(webrtc::SdpType::kOffer, oferta));
  // Called when the offer's transceivers exist but the answer does not, so tracks and directions
  // set here are reflected in the answer. It is skipped if there is no connection.
  if (antesDeResponder && conexion_) antesDeResponder(*conexion_);
  auto respuesta = co_await crear(false);
  co_await fijarLocal(estereoOpus(std::move(respuesta)));
  co_return co_await descripcionLocal();
}

Asincrono<std::unique_ptr<webrtc::SessionDescriptionInterface>> ConexionWebRTC::crear(bool oferta) {
  if (!conexion_) throw ErrorDeConexion(ErrorDeConexion::sinDescripcion);
  auto espera = crearDescripcion(conexion_, oferta ? ClaseDeDescripcion::oferta : ClaseDeDescripcion::respuesta);
  auto creada = co_await espera;
  // A failure WebRTC explains is thrown with its own message and type; a missing description
  // without an error becomes sinDescripcion.
  if (!creada.error.ok()) throw ErrorDeWebRTC(std::move(creada.error));
  if (!creada.descripcion) throw ErrorDeConexion(ErrorDeConexion::sinDescripcion);
  co_return std::move(creada.descripcion);
}

Asincrono<void> ConexionWebRTC::fijarLocal(std::unique_ptr<webrtc::SessionDescriptionInterface> d) {
  if (!conexion_) throw ErrorDeConexion(ErrorDeConexion::sinDescripcion);
  auto espera = fijarDescripcionLocal(conexion_, std::move(d));
  auto error = co_await espera;
  if (!error.ok()) throw ErrorDeWebRTC(std::move(error));
}

Asincrono<void> ConexionWebRTC::fijarRemota(std::unique_ptr<webrtc::SessionDescriptionInterface> d) {
  if (!conexion_) throw ErrorDeConexion(ErrorDeConexion::sinDescripcion);
  auto espera = fijarDescripcionRemota(conexion_, std::move(d));
  auto error = co_await espera;
  if (!error.ok()) throw ErrorDeWebRTC(std::move(error));
}

Asincrono<std::string> ConexionWebRTC::descripcionLocal() {
  if (!conexion_) throw ErrorDeConexion(ErrorDeConexion::sinDescripcion);
  // If gathering ends between this test and the wait, Recoleccion remembers it and the wait
  // returns at once.
  if (conexion_->ice_gathering_state() != webrtc::PeerConnectionInterface::kIceGatheringComplete) {
    // An incomplete gathering is no error: the text then holds what came.
    co_await recoleccion_->esperar(esperaDeRecoleccion);
  }
  // Read after the wait, since WebRTC adds candidates to the local description as they are found.
  const webrtc::SessionDescriptionInterface* local = conexion_->local_description();
  if (!local) throw ErrorDeConexion(ErrorDeConexion::sinDescripcion);
  std::string texto;
  local->ToString(&texto);
  co_return texto;
}

// A text WebRTC cannot parse becomes its own parse error, as applying it
// would report.
std::unique_ptr<webrtc::SessionDescriptionInterface> ConexionWebRTC::descripcionDeTexto(webrtc::SdpType tipo,
                                                                                        const std::string& sdp) {
  webrtc::SdpParseError error;
  auto d = webrtc::CreateSessionDescription(tipo, sdp, &error);
  if (!d) {
    throw ErrorDeWebRTC(webrtc::RTCError(webrtc::RTCErrorType::SYNTAX_ERROR, "Failed to parse SessionDescription. " +
                                                                                 error.line + " " + error.description));
  }
  return d;
}

// --- Statistics ---------------------------------------------------------------

std::string ConexionWebRTC::lineaDeSonido(double kilobytes, double energia) {
  char numero[32];
  // The shortest form of a double takes at most 24 characters, so 32 are enough and the error code
  // needs no look. Kilobytes lose their fraction: 12.9 and 0.5 give "12 KB, energía 0.5".
  auto fin = std::to_chars(numero, numero + sizeof numero, energia).ptr;
  return "Llega sonido de la Mac: " + std::to_string(static_cast<std::int64_t>(kilobytes)) + " KB, energía " +
         std::string(numero, fin);
}

Asincrono<std::pair<Medidas, double>> ConexionWebRTC::medir(double bytesAntes, plataforma::Fecha momentoAntes) {
  auto yo = shared_from_this();
  // Without a connection the measures are empty and the byte count comes back as it was given.
  if (!conexion_) co_return std::make_pair(Medidas{}, bytesAntes);
  auto espera = pedirEstadisticas(conexion_);
  auto informe = co_await espera;
  // Taken when the report has arrived, so the interval includes the time the request took.
  const double segundos = std::chrono::duration<double>(plataforma::Reloj::fecha() - momentoAntes).count();
  auto r =
      condensarEstadisticas(*informe, bytesAntes, segundos, static_cast<int>(DecodificadorVT::bitsPorComponente()));
  if (r.sonidoConEnergia) {
    static std::atomic<bool> sonidoRegistrado{false};
    // exchange returns the former value, so a single caller in the whole process, whatever its
    // connection, writes the line.
    if (!sonidoRegistrado.exchange(true))
      RegistroNucleo::diario().info(lineaDeSonido(r.sonidoConEnergia->first, r.sonidoConEnergia->second));
  }
  co_return std::make_pair(r.medidas, r.bytes);
}

// --- Gathering ----------------------------------------------------------------

void ConexionWebRTC::Recoleccion::completar() {
  std::optional<Continuacion<void>> despertar;
  {
    std::lock_guard bloqueo(candado_);
    if (esperando_) {
      despertar = std::exchange(esperando_, std::nullopt);
    } else {
      // Nobody is waiting yet: the flag lets the next esperar() return without suspending.
      completa_ = true;
    }
  }
  // Resumed outside the lock because esperar() takes the same lock when it wakes, and a resumption
  // running right here would deadlock.
  if (despertar) despertar->reanudar();
}

// Waits until completar(), the time limit or a cancellation, and returns normally in all three
// cases without saying which. More than one of them can resume the same continuation, so the wait
// counts on a second reanudar() having no effect.
Asincrono<void> ConexionWebRTC::Recoleccion::esperar(plataforma::Duracion limite) {
  struct Temporizador {
    std::mutex candado;
    std::optional<plataforma::IdTemporizador> id;
  };
  // Shared between the start function, which stores the id, and the code after the wait, which may
  // run on another thread.
  auto temporizador = std::make_shared<Temporizador>();
  auto inicio = [this, limite, temporizador](Continuacion<void> c) {
    // Armed before the continuation is offered to completar(): only the
    // timer itself can resume us before its id is stored.
    auto id = plataforma::Reloj::programarEn(limite, plataforma::grupo(), [c] { c.reanudar(); });
    {
      std::lock_guard bloqueo(temporizador->candado);
      temporizador->id = id;
    }
    bool ya = false;
    {
      std::lock_guard bloqueo(candado_);
      if (completa_) {
        // Uses up the remembered completion, so it serves one wait.
        completa_ = false;
        ya = true;
      } else {
        esperando_ = c;
      }
    }
    if (ya) c.reanudar();
  };
  auto alCancelar = [](Continuacion<void> c) { c.reanudar(); };
  auto espera = plataforma::conContinuacion<void>(std::move(inicio), std::move(alCancelar));
  co_await espera;
  std::optional<plataforma::IdTemporizador> id;
  {
    std::lock_guard bloqueo(temporizador->candado);
    id = temporizador->id;
  }
  if (id) plataforma::Reloj::cancelar(*id);
  std::lock_guard bloqueo(candado_);
  // After a timeout or a cancellation the continuation is still stored; dropping it keeps a late
  // completar() from resuming a wait that is over.
  esperando_.reset();
}

// --- Observer ------------------------------------------------------------------

void ConexionWebRTC::OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState estado) {
  if (estado == webrtc::PeerConnectionInterface::kIceGatheringComplete) recoleccion_->completar();
}

void ConexionWebRTC::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> canal) {
  // Wrapped right here, so messages that arrive before the consumer takes the event are already
  // being queued in the wrapper.
  auto envoltura = std::make_shared<CanalDeControl>(canal, fuenteDelMaximo());
  const std::string etiqueta = canal->label();
  if (etiqueta == etiquetaDeArchivos) {
    continuacion_.entregar(CanalDeArchivos{std::move(envoltura)});
  } else if (etiqueta == etiquetaDeEntrada) {
    continuacion_.entregar(CanalDeEntrada{std::move(envoltura)});
  } else {
    // Any other label, that of the control channel among them, is reported as a plain open
    // channel.
    continuacion_.entregar(CanalAbierto{std::move(envoltura)});
  }
}

void ConexionWebRTC::OnConnectionChange(EstadoDeConexion estado) { continuacion_.entregar(Estado{estado}); }

void ConexionWebRTC::OnAddTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receptor,
                                const std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>>&) {
  continuacion_.entregar(Receptor{std::move(receptor)});
}

// --- SDP texts -----------------------------------------------------------------

namespace {

// Splits at each separator and keeps empty parts, so joining them again gives the same text:
// "a,b," by "," gives "a", "b" and "". The separator must not be empty, or the search would not
// advance.
std::vector<std::string> partir(std::string_view texto, std::string_view separador) {
  std::vector<std::string> partes;
  std::size_t desde = 0;
  for (auto p = texto.find(separador); p != std::string_view::npos; p = texto.find(separador, desde)) {
    partes.emplace_back(texto.substr(desde, p - desde));
    desde = p + separador.size();
  }
  partes.emplace_back(texto.substr(desde));
  return partes;
}

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

// Finds the first Opus rtpmap line, takes its payload number and extends the fmtp lines of that
// number. "a=rtpmap:111 opus/48000/2" leads to "a=fmtp:111 minptime=10" gaining the stereo
// settings and a 192 kbit/s average. Without such an rtpmap or fmtp line the text comes back as it
// was.
std::string ConexionWebRTC::estereoOpus(const std::string& sdp) {
  auto lineas = partir(sdp, "\r\n");
  auto rtpmap = std::find_if(lineas.begin(), lineas.end(), [](const std::string& l) {
    return l.starts_with("a=rtpmap:") && minusculas(l).find("opus/48000") != std::string::npos;
  });
  if (rtpmap == lineas.end()) return sdp;
  // Nine is the length of "a=rtpmap:".
  std::string_view resto = std::string_view(*rtpmap).substr(9);
  const auto inicio = resto.find_first_not_of(' ');
  if (inicio == std::string_view::npos) return sdp;
  const auto fin = resto.find(' ', inicio);
  // The closing space is part of the prefix, so payload 11 does not match a line for 111.
  const std::string prefijo =
      "a=fmtp:" + std::string(resto.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio)) + " ";

  std::string salida;
  salida.reserve(sdp.size() + 64);
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    if (i > 0) salida += "\r\n";
    salida += lineas[i];
    // A line that already says stereo=1 is left alone, so a second pass adds nothing.
    if (lineas[i].starts_with(prefijo) && lineas[i].find("stereo=1") == std::string::npos) {
      salida += ";stereo=1;sprop-stereo=1;maxaveragebitrate=192000";
    }
  }
  return salida;
}

std::unique_ptr<webrtc::SessionDescriptionInterface> ConexionWebRTC::estereoOpus(
    std::unique_ptr<webrtc::SessionDescriptionInterface> d) {
  std::string texto;
  d->ToString(&texto);
  std::string nuevo = estereoOpus(texto);
  // Nothing changed, so the original object is kept and not parsed again.
  if (nuevo == texto) return d;
  auto reescrita = webrtc::CreateSessionDescription(d->GetType(), nuevo);
  // What WebRTC cannot read back is used as it was created.
  return reescrita ? std::move(reescrita) : std::move(d);
}

std::optional<std::string> ConexionWebRTC::midDelMicrofono(std::string_view sdp) {
  // Part 0 holds the session lines, so the loop starts at 1; each later part begins with its media
  // type, the "m=" having gone with the separator.
  auto secciones = partir(sdp, "\r\nm=");
  for (std::size_t i = 1; i < secciones.size(); ++i) {
    if (!secciones[i].starts_with("audio ")) continue;
    auto lineas = partir(secciones[i], "\r\n");
    // The whole line must match. The first audio section in which the describing side only
    // receives is chosen: with "a=recvonly" and "a=mid:2" in it, the result is "2". A section
    // without a mid is passed over.
    if (std::find(lineas.begin(), lineas.end(), "a=recvonly") == lineas.end()) continue;
    for (const auto& l : lineas) {
      if (l.starts_with("a=mid:")) return l.substr(6);
    }
  }
  return std::nullopt;
}

}  // namespace zv
