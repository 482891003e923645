/*
 * Compresses captured frames with a hardware session and hands the result to WebRTC as Annex B.
 * Encode takes the pixel buffer, finds or remakes the session for its size and format, and submits
 * it; the session's handler leads through alCompletar to entregarCuadro, which calls WebRTC's
 * callback. candado_ guards the session, the rates and the key frame request; candadoDeSalida_
 * guards the callback and the delivery state. WebRTC owns a thin wrapper, while the encoder itself
 * is shared and listed weakly so that forzarClaveEnTodos can reach it.
 */
#include "Nucleo/Medios/CodificadorVT.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Nucleo/Medios/BuferDePixelesNativo.h"
#include "Nucleo/Medios/UnidadesNAL.h"
#include "Nucleo/Protocolo/Diario.h"
#include "api/video/encoded_image.h"
#include "api/video/video_content_type.h"

namespace zv {

namespace pl = plataforma;

namespace {

constexpr int32_t ok = 0;
constexpr int32_t error = -1;

struct Registro {
  std::mutex candado;
  std::vector<CodificadorVT::Debil> lista;
};

Registro& registro() {
  static Registro* r = new Registro;  // encoders may outlive static destruction
  return *r;
}

Diario& diario() { return RegistroNucleo::diario(); }

std::string aTexto(std::int64_t n) { return std::to_string(n); }

// The object WebRTC owns. On destruction it stops the session first, so a
// delivery never reaches WebRTC's callback after WebRTC has let go.
class CodificadorDeWebRTC final : public webrtc::VideoEncoder {
 public:
  explicit CodificadorDeWebRTC(std::shared_ptr<CodificadorVT> c) : c_(std::move(c)) {}
  ~CodificadorDeWebRTC() override {
    c_->terminar();
    c_->RegisterEncodeCompleteCallback(nullptr);
  }

  void SetFecControllerOverride(webrtc::FecControllerOverride* f) override { c_->SetFecControllerOverride(f); }
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* cb) override {
    return c_->RegisterEncodeCompleteCallback(cb);
  }
  using webrtc::VideoEncoder::InitEncode;
  int InitEncode(const webrtc::VideoCodec* a, const Settings& s) override { return c_->InitEncode(a, s); }
  int32_t Release() override { return c_->Release(); }
  int32_t Encode(const webrtc::VideoFrame& f, const std::vector<webrtc::VideoFrameType>* t) override {
    return c_->Encode(f, t);
  }
  void SetRates(const RateControlParameters& p) override { c_->SetRates(p); }
  void OnPacketLossRateUpdate(float p) override { c_->OnPacketLossRateUpdate(p); }
  void OnRttUpdate(int64_t r) override { c_->OnRttUpdate(r); }
  void OnLossNotification(const LossNotification& l) override { c_->OnLossNotification(l); }
  EncoderInfo GetEncoderInfo() const override { return c_->GetEncoderInfo(); }

 private:
  std::shared_ptr<CodificadorVT> c_;
};

}  // namespace

InformacionDelCodec::InformacionDelCodec() {
  codecType = webrtc::kVideoCodecH265;
  codecSpecific.H265.packetization_mode = webrtc::H265PacketizationMode::NonInterleaved;
}

CodificadorVT::CodificadorVT(CodecDeVideo codec) : codec_(codec) {}

// Encode relies on weak_from_this, which needs a shared owner, and only encoders listed here get
// the request of forzarClaveEnTodos.
std::shared_ptr<CodificadorVT> CodificadorVT::crear(CodecDeVideo codec) {
  std::shared_ptr<CodificadorVT> c(new CodificadorVT(codec));
  auto& r = registro();
  std::lock_guard bloqueo(r.candado);
  r.lista.push_back({c});
  return c;
}

std::unique_ptr<webrtc::VideoEncoder> CodificadorVT::paraWebRTC(std::shared_ptr<CodificadorVT> codificador) {
  return std::make_unique<CodificadorDeWebRTC>(std::move(codificador));
}

CodificadorVT::~CodificadorVT() { terminar(); }

// The session leaves sesion_ under the lock but is invalidated after it, so a slow stop does not
// hold up calls that need candado_. A repeated call finds it empty and does nothing, so Release
// and both destructors can all come here. A later Encode makes a new session.
void CodificadorVT::terminar() {
  std::shared_ptr<pl::SesionDeCompresion> sesion;
  {
    std::lock_guard bloqueo(candado_);
    sesion = std::move(sesion_);
  }
  if (sesion) sesion->invalidar();
}

// Strong references are gathered under the registry's lock and used after its release, so no
// encoder is locked, or destroyed as its last owner goes, while the list is held. Entries of
// encoders already gone are dropped here. The flag waits for each encoder's next Encode.
void CodificadorVT::forzarClaveEnTodos() {
  std::vector<std::shared_ptr<CodificadorVT>> vivosAhora;
  {
    auto& r = registro();
    std::lock_guard bloqueo(r.candado);
    std::erase_if(r.lista, [](const Debil& d) { return d.valor.expired(); });
    for (const auto& d : r.lista)
      if (auto c = d.valor.lock()) vivosAhora.push_back(std::move(c));
  }
  for (const auto& c : vivosAhora) {
    std::lock_guard bloqueo(c->candado_);
    c->forzarClave_ = true;
  }
}

// The copy may still hold expired entries, as only forzarClaveEnTodos removes them; lock each one
// before use.
std::vector<CodificadorVT::Debil> CodificadorVT::vivos() {
  auto& r = registro();
  std::lock_guard bloqueo(r.candado);
  return r.lista;
}

// One lock for the whole snapshot keeps size, format, rates and session consistent. The values
// fill Estado by position, so their order must follow its fields.
CodificadorVT::Estado CodificadorVT::estado() const {
  std::lock_guard bloqueo(candado_);
  return {ancho_, alto_, formatoDeEntrada_, kbps_, cuadrosPorSegundo_, perdida_, idaYVueltaMs_, forzarClave_, sesion_};
}

std::int64_t CodificadorVT::entregados() const {
  std::lock_guard bloqueo(candadoDeSalida_);
  return entregados_;
}

int32_t CodificadorVT::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) {
  std::lock_guard bloqueo(candadoDeSalida_);
  alEntregar_ = callback;
  return ok;
}

int CodificadorVT::InitEncode(const webrtc::VideoCodec* ajustes, const webrtc::VideoEncoder::Settings&) {
  if (!ajustes) return error;
  diario().info("WebRTC configura el codificador: " + aTexto(ajustes->width) + "×" + aTexto(ajustes->height) + ", " +
                aTexto(ajustes->maxFramerate) + " cps, " + aTexto(ajustes->startBitrate) + " kbps");
  std::lock_guard bloqueo(candado_);
  ancho_ = ajustes->width;
  alto_ = ajustes->height;
  if (ajustes->startBitrate != 0) kbps_ = ajustes->startBitrate;
  if (ajustes->maxFramerate != 0) cuadrosPorSegundo_ = ajustes->maxFramerate;
  crearSesion();
  return sesion_ ? ok : error;
}

int32_t CodificadorVT::Release() {
  diario().info("WebRTC suelta el codificador");
  terminar();
  return ok;
}

// Runs with candado_ held. The old session is gone before the new one is tried, so a failure
// leaves sesion_ empty and sesion() tries again at the next frame. avisoDeCreacion_ keeps these
// repeated tries to one log line until one succeeds.
void CodificadorVT::crearSesion() {
  if (sesion_) {
    sesion_->invalidar();
    sesion_.reset();
  }
  if (ancho_ < 1 || alto_ < 1) return;
  const auto tipo = codec_ == CodecDeVideo::h264 ? pl::TipoDeCodec::h264 : pl::TipoDeCodec::hevc;
  auto creada = pl::SesionDeCompresion::crear(ancho_, alto_, tipo, {.requiereHardware = true});
  const std::string tamano = aTexto(ancho_) + "×" + aTexto(alto_);
  if (!creada || !*creada) {
    if (!avisoDeCreacion_) {
      avisoDeCreacion_ = true;
      diario().error("No se pudo crear el codificador " + std::string(texto(codec_)) + " de " + tamano);
    }
    return;
  }
  avisoDeCreacion_ = false;
  auto sesion = std::move(*creada);
  diario().info("Codificador " + std::string(texto(codec_)) + " de " + tamano + ", entrada " +
                aTexto(formatoDeEntrada_));

  std::string_view perfil;
  switch (codec_) {
    case CodecDeVideo::hevc:
      perfil = pl::perfilYNivel::hevcPrincipal;
      break;
    case CodecDeVideo::h264:
      perfil = pl::perfilYNivel::h264AltoRestringido;
      break;
    case CodecDeVideo::hevcCompleto:
      // The 4:4:4 profile follows the input's depth: l10r pixels take the 10-bit one, other
      // formats the 8-bit one. A change of input format therefore needs a new session.
      perfil = formatoDeEntrada_ == pl::formatoDePixel::l10r ? pl::perfilYNivel::hevcPrincipal44410
                                                             : pl::perfilYNivel::hevcPrincipal444;
      break;
  }
  // A property the encoder refuses is simply not in force.
  namespace k = pl::claveDeCompresion;
  sesion->fijarPropiedad(k::tiempoReal, true);
  sesion->fijarPropiedad(k::permitirReordenar, false);
  sesion->fijarPropiedad(k::priorizarVelocidad, true);
  sesion->fijarPropiedad(k::perfilYNivel, std::string(perfil));
  sesion->fijarPropiedad(k::maximizarEficiencia, false);
  // 1 << 20 is 1,048,576: as a frame count, nearly five hours at 60 frames a second. After the
  // first, key frames come in practice on request, from WebRTC or through forzarClave_.
  sesion->fijarPropiedad(k::intervaloMaximoDeClave, std::int64_t{1} << 20);
  sesion->fijarPropiedad(k::duracionMaximaEntreClaves, std::int64_t{1} << 20);
  sesion->fijarPropiedad(k::primariosDeColor, std::string(pl::colorITU709));
  sesion->fijarPropiedad(k::funcionDeTransferencia, std::string(pl::colorITU709));
  sesion->fijarPropiedad(k::matrizYCbCr, std::string(pl::colorITU709));

  sesion_ = std::move(sesion);
  aplicarTasas();
  sesion_->prepararParaCodificar();
}

void CodificadorVT::aplicarTasas() {
  if (!sesion_) return;
  namespace k = pl::claveDeCompresion;
  const std::int64_t bitsPorSegundo = std::int64_t{kbps_} * 1000;
  sesion_->fijarPropiedad(k::tasaMedia, bitsPorSegundo);
  // The limit is a pair, bytes and seconds: half as much again as the mean rate, divided by eight.
  // At 8000 kbps, 8,000,000 bits give 1,500,000 bytes for one second.
  sesion_->fijarPropiedad(k::limitesDeTasa, std::vector<double>{static_cast<double>(bitsPorSegundo) * 1.5 * 0.125, 1.0});
  sesion_->fijarPropiedad(k::cuadrosEsperados, std::int64_t{cuadrosPorSegundo_});
}

// Runs with candado_ held. The frame, not InitEncode, has the last word on size and format: a
// difference in either replaces the session. The shared pointer keeps the session alive for the
// caller even if terminar empties sesion_ meanwhile.
std::shared_ptr<pl::SesionDeCompresion> CodificadorVT::sesion(const pl::BuferDePixeles& pixeles) {
  const std::int32_t ancho = pixeles.ancho(), alto = pixeles.alto();
  const std::uint32_t formato = pixeles.formato();
  if (ancho == ancho_ && alto == alto_ && formato == formatoDeEntrada_ && sesion_) return sesion_;
  ancho_ = ancho;
  alto_ = alto;
  formatoDeEntrada_ = formato;
  crearSesion();
  return sesion_;
}

int32_t CodificadorVT::Encode(const webrtc::VideoFrame& cuadro, const std::vector<webrtc::VideoFrameType>* tipos) {
  const auto bufer = cuadro.video_frame_buffer();
  const auto pixeles = BuferDePixelesNativo::pixelesDe(bufer.get());
  if (!pixeles) {
    if (!avisoDeBufer_) {
      avisoDeBufer_ = true;
      diario().error("Al codificador llegó un búfer " + BuferDePixelesNativo::nombreDeClase(bufer.get()) +
                     ", no un CVPixelBuffer");
    }
    return error;
  }
  if (!avisoDeBufer_) {
    avisoDeBufer_ = true;
    diario().info("Primer cuadro al codificador: formato " + aTexto(pixeles->formato()) + ", " +
                  aTexto(pixeles->ancho()) + "×" + aTexto(pixeles->alto()));
  }

  std::shared_ptr<pl::SesionDeCompresion> sesionActual;
  {
    std::lock_guard bloqueo(candado_);
    sesionActual = sesion(*pixeles);
  }
  if (!sesionActual) return error;

  bool clave = tipos && std::any_of(tipos->begin(), tipos->end(),
                                    [](webrtc::VideoFrameType t) { return t == webrtc::VideoFrameType::kVideoFrameKey; });
  // The flag is read and cleared under one lock, so a request arriving meanwhile is not lost. When
  // WebRTC already asks for a key frame, the flag stays for the following frame.
  if (!clave) {
    std::lock_guard bloqueo(candado_);
    clave = forzarClave_;
    forzarClave_ = false;
  }

  // 1,234,567 µs gives 1,234,567,000 ns for the session and 1234 ms for WebRTC. The RTP timestamp
  // travels in the handler untouched, so the output carries that of its own frame.
  const std::int64_t nanosegundos = cuadro.timestamp_us() * 1000;
  const std::uint32_t rtp = cuadro.timestamp();
  const std::int64_t capturaMs = nanosegundos / 1'000'000;
  // The handler may run after the encoder is gone, so it holds it weakly: a frame in flight does
  // not keep the encoder alive, and its output is then dropped.
  std::weak_ptr<CodificadorVT> debil = weak_from_this();
  const auto estado = sesionActual->codificarCuadro(
      pixeles, pl::TiempoCM::crear(nanosegundos, 1'000'000'000), pl::TiempoCM::invalido(), {.forzarClave = clave},
      [debil, rtp, capturaMs](pl::EstadoDeVideo estado, std::uint32_t, std::shared_ptr<pl::MuestraComprimida> muestra) {
        if (estado != 0) {
          if (auto c = debil.lock()) {
            c->alCompletar(estado, nullptr, rtp, capturaMs);
          } else {
            diario().error("El codificador falló al comprimir: " + aTexto(estado));
          }
          return;
        }
        if (!muestra) return;
        if (auto c = debil.lock()) c->alCompletar(0, std::move(muestra), rtp, capturaMs);
      });
  if (estado != 0) {
    if (!avisoDeRechazo_) {
      avisoDeRechazo_ = true;
      diario().error("El codificador rechazó un cuadro " + aTexto(pixeles->formato()) + ": " + aTexto(estado));
    }
    return error;
  }
  avisoDeRechazo_ = false;
  return ok;
}

// A run of failures logs once: the first sets avisoDeFallo_ and the next good frame clears it. The
// log line is written outside the lock.
void CodificadorVT::alCompletar(pl::EstadoDeVideo estado, std::shared_ptr<pl::MuestraComprimida> muestra,
                                std::uint32_t rtp, std::int64_t capturaMs) {
  if (estado != 0) {
    bool avisar;
    {
      std::lock_guard bloqueo(candadoDeSalida_);
      avisar = !avisoDeFallo_;
      avisoDeFallo_ = true;
    }
    if (avisar) diario().error("El codificador falló al comprimir: " + aTexto(estado));
    return;
  }
  {
    std::lock_guard bloqueo(candadoDeSalida_);
    avisoDeFallo_ = false;
  }
  entregarCuadro(muestra, rtp, capturaMs);
}

// Each read also reports how many sets there are: with three, indexes 0, 1 and 2 are read and the
// loop ends when indice reaches 3. A failed read ends it early with the sets gathered so far.
std::vector<pl::Bytes> CodificadorVT::conjuntosDeParametros(const pl::DescripcionDeFormato& formato) const {
  std::vector<pl::Bytes> conjuntos;
  std::size_t indice = 0;
  for (;;) {
    auto leido = codec_ == CodecDeVideo::h264 ? formato.conjuntoH264(indice) : formato.conjuntoHEVC(indice);
    if (!leido || !leido->datos) break;
    conjuntos.emplace_back(leido->datos, leido->datos + leido->tamano);
    if (++indice >= leido->cantidad) break;
  }
  return conjuntos;
}

void CodificadorVT::entregarCuadro(const std::shared_ptr<pl::MuestraComprimida>& muestra, std::uint32_t rtp,
                                   std::int64_t capturaMs) {
  // A frame counts as a key frame unless its first attachment says outright that it is not a sync
  // sample; missing attachments, a missing entry or a value that is not a bool leave it one.
  bool clave = true;
  if (const auto& adjuntos = muestra->adjuntos(); adjuntos && !adjuntos->empty()) {
    const auto& primero = adjuntos->front();
    if (auto i = primero.find(pl::claveNoSincronizado); i != primero.end())
      if (auto b = std::get_if<bool>(&i->second); b && *b) clave = false;
  }

  const auto& bloque = muestra->datos();
  pl::Bytes datos(bloque ? bloque->longitud() : 0);
  if (!bloque || bloque->copiarDatos(0, datos.size(), datos.data()) != 0) {
    diario().error("Cuadro comprimido sin datos");
    return;
  }

  std::vector<UnidadesNAL::Unidad> unidades;
  const auto& formato = muestra->formato();
  // The parameter sets sit in the format description, outside the compressed data. Putting them
  // ahead of each key frame lets a decoder start there.
  if (clave && formato) unidades = conjuntosDeParametros(*formato);
  for (auto& u : UnidadesNAL::desdeAVCC(datos)) unidades.push_back(std::move(u));
  const std::size_t cantidad = unidades.size();
  const auto annexB = UnidadesNAL::aAnnexB(unidades);

  webrtc::EncodedImage imagen;
  imagen.SetEncodedData(webrtc::EncodedImageBuffer::Create(annexB.data(), annexB.size()));
  imagen._encodedWidth = formato ? static_cast<std::uint32_t>(formato->ancho()) : 0;
  imagen._encodedHeight = formato ? static_cast<std::uint32_t>(formato->alto()) : 0;
  imagen.SetTimestamp(rtp);
  imagen.capture_time_ms_ = capturaMs;
  imagen._frameType = clave ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
  imagen.content_type_ = webrtc::VideoContentType::SCREENSHARE;
  imagen.rotation_ = webrtc::kVideoRotation_0;
  imagen.qp_ = -1;

  webrtc::CodecSpecificInfo h264;
  h264.codecType = webrtc::kVideoCodecH264;
  h264.codecSpecific.H264.packetization_mode = webrtc::H264PacketizationMode::NonInterleaved;
  InformacionDelCodec hevc;
  const webrtc::CodecSpecificInfo* informacion = codec_ == CodecDeVideo::h264 ? &h264 : &hevc;

  webrtc::EncodedImageCallback* alEntregar;
  {
    std::lock_guard bloqueo(candadoDeSalida_);
    // Only the pointer is read under the lock; the call goes without it, so WebRTC can call
    // RegisterEncodeCompleteCallback from inside. Registering null does not wait for a call under
    // way, hence the wrapper stops the session first.
    alEntregar = alEntregar_;
  }
  bool aceptado = false;
  if (alEntregar)
    aceptado = alEntregar->OnEncodedImage(imagen, informacion).error == webrtc::EncodedImageCallback::Result::OK;

  std::int64_t previos;
  {
    std::lock_guard bloqueo(candadoDeSalida_);
    previos = entregados_++;
  }
  // The count includes frames that were refused or found no callback. The first frame is logged,
  // and after it just those not accepted.
  if (previos == 0 || !aceptado)
    diario().info("Cuadro entregado a WebRTC: " + aTexto(static_cast<std::int64_t>(datos.size())) + " bytes, " +
                  aTexto(static_cast<std::int64_t>(cantidad)) + " unidades, clave " + (clave ? "true" : "false") +
                  ", aceptado " + (aceptado ? "true" : "false"));
}

// 29.97 rounds to 30. A frame rate that rounds to 0, or a zero bitrate, keeps the last value, so a
// pause does not set the session to zero.
void CodificadorVT::SetRates(const RateControlParameters& parametros) {
  const std::uint32_t kbps = parametros.bitrate.get_sum_kbps();
  const auto fps = static_cast<std::uint32_t>(std::max(0.0, std::round(parametros.framerate_fps)));
  std::lock_guard bloqueo(candado_);
  if (kbps != 0) kbps_ = kbps;
  if (fps != 0) cuadrosPorSegundo_ = fps;
  aplicarTasas();
}

void CodificadorVT::OnPacketLossRateUpdate(float perdida) {
  float cambio;
  {
    std::lock_guard bloqueo(candado_);
    // The change is measured from the previous report, not from the last one logged: 0.01 to 0.04
    // logs 4 %, while a slow climb in steps of 0.01 logs nothing.
    cambio = perdida - perdida_;
    perdida_ = perdida;
  }
  if (std::fabs(cambio) >= 0.02f)
    diario().info("Pérdida de paquetes: " + aTexto(std::lround(perdida * 100)) + " %");
}

void CodificadorVT::OnRttUpdate(int64_t idaYVueltaMs) {
  std::lock_guard bloqueo(candado_);
  idaYVueltaMs_ = idaYVueltaMs;
}

void CodificadorVT::OnLossNotification(const LossNotification& aviso) {
  // An unknown answer counts as decodable: only a definite "no" costs a key frame.
  if (aviso.dependencies_of_last_received_decodable.value_or(true)) return;
  {
    std::lock_guard bloqueo(candado_);
    forzarClave_ = true;
  }
  diario().info("El visor perdió un cuadro: el siguiente va completo");
}

webrtc::VideoEncoder::EncoderInfo CodificadorVT::GetEncoderInfo() const {
  EncoderInfo info;
  info.implementation_name = "VideoToolbox (Escritorio)";
  info.scaling_settings = ScalingSettings(ScalingSettings::kOff);
  info.requested_resolution_alignment = 2;
  info.apply_alignment_to_all_simulcast_layers = false;
  // Encode takes native buffers alone; without this WebRTC would convert each frame to I420 first
  // and Encode would refuse it.
  info.supports_native_handle = true;
  return info;
}

}  // namespace zv
