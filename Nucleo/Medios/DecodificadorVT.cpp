/*
 * Each frame goes from Decode, which sorts its units into parameter sets and picture data, through
 * sesion, which swaps format and session when the sets change, to the decompression session and
 * then alDecodificar, which passes the picture to the registered callback. Format and session are
 * guarded by candado_, the callback and the frame counter by candadoDeSalida_; decoding runs with
 * neither held. Nothing can be decoded until parameter sets have arrived, because the session is
 * built from them.
 */
#include "Nucleo/Medios/DecodificadorVT.h"

#include <span>
#include <string>

#include "Nucleo/Medios/BuferDePixelesNativo.h"
#include "Nucleo/Medios/UnidadesNAL.h"
#include "Nucleo/Protocolo/Diario.h"
#include "api/video/video_frame.h"

namespace zv {

namespace pl = plataforma;

namespace {

constexpr int32_t ok = 0;
constexpr int32_t error = -1;

// The bit depth is shared by all decoders of the process, so it carries its own mutex instead of
// relying on the lock of one decoder.
struct Profundidad {
  std::mutex candado;
  std::int64_t bits = 8;
};

// Created on first use and never deleted, so a decoder that is still working while the process
// shuts down finds it alive.
Profundidad& profundidad() {
  static Profundidad* p = new Profundidad;
  return *p;
}

Diario& diario() { return RegistroNucleo::diario(); }

}  // namespace

DecodificadorVT::DecodificadorVT(CodecDeVideo codec) : codec_(codec) {}

DecodificadorVT::~DecodificadorVT() {
  std::lock_guard bloqueo(candado_);
  if (sesion_) sesion_->invalidar();
}

std::int64_t DecodificadorVT::bitsPorComponente() {
  auto& p = profundidad();
  std::lock_guard bloqueo(p.candado);
  return p.bits;
}

std::uint32_t DecodificadorVT::formatoDeSalida() const noexcept {
  return codec_ == CodecDeVideo::hevcCompleto ? pl::formatoDePixel::l10r : pl::formatoDePixel::v420;
}

// On a fresh decoder there is no format yet and this does nothing; the session then comes with the
// first parameter sets. It returns true even if the session can't be created: that shows up later,
// as an error from Decode.
bool DecodificadorVT::Configure(const Settings&) {
  std::lock_guard bloqueo(candado_);
  if (formato_ && !sesion_) crearSesion();
  return true;
}

int32_t DecodificadorVT::RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) {
  std::lock_guard bloqueo(candadoDeSalida_);
  alEntregar_ = callback;
  return ok;
}

// formato_ is kept on purpose: Configure needs it to build the session again without waiting for
// new parameter sets.
int32_t DecodificadorVT::Release() {
  std::lock_guard bloqueo(candado_);
  if (sesion_) {
    sesion_->invalidar();
    sesion_.reset();
  }
  return ok;
}

webrtc::VideoDecoder::DecoderInfo DecodificadorVT::GetDecoderInfo() const {
  DecoderInfo info;
  info.implementation_name = ImplementationName();
  return info;
}

const char* DecodificadorVT::ImplementationName() const { return "VideoToolbox (Escritorio)"; }

bool DecodificadorVT::esConjunto(CodecDeVideo codec, const pl::Bytes& unidad) {
  // An empty unit has no header byte to read, so it counts as picture data.
  if (unidad.empty()) return false;
  if (codec == CodecDeVideo::h264) {
    // H.264 keeps the unit type in the low five bits of the first byte: 0x67 gives 7 (SPS) and
    // 0x68 gives 8 (PPS).
    const int tipo = unidad[0] & 0x1F;
    return tipo == 7 || tipo == 8;
  }
  // HEVC keeps it in the six bits below the top one: 0x40 gives 32 (VPS), 0x42 gives 33 (SPS) and
  // 0x44 gives 34 (PPS). Every codec kind other than h264 is read this way.
  const int tipo = (unidad[0] >> 1) & 0x3F;
  return tipo >= 32 && tipo <= 34;
}

int32_t DecodificadorVT::Decode(const webrtc::EncodedImage& imagen, bool, int64_t) {
  const std::span<const std::uint8_t> datos(imagen.data(), imagen.data() ? imagen.size() : 0);
  std::vector<pl::Bytes> conjuntos, resto;
  for (auto& u : UnidadesNAL::desdeAnnexB(datos)) (esConjunto(codec_, u) ? conjuntos : resto).push_back(std::move(u));

  std::shared_ptr<pl::SesionDeDescompresion> sesionActual;
  std::shared_ptr<const pl::DescripcionDeFormato> formatoActual;
  {
    // Session and format are taken together, so they belong to each other, and the shared pointers
    // keep both alive after the lock is dropped. The lock must not span the decoding, since
    // WebRTC's callback runs inside it.
    std::lock_guard bloqueo(candado_);
    sesionActual = sesion(conjuntos);
    formatoActual = formato_;
  }
  if (!sesionActual || !formatoActual) return error;
  // Checked after sesion(), so a frame made only of parameter sets still has its format adopted
  // although it returns an error.
  if (resto.empty()) return error;

  auto m = muestra(UnidadesNAL::aAVCC(resto), formatoActual);
  if (!m) return error;

  // Decoding is synchronous: the handler has run before the call returns,
  // so it may use this decoder directly.
  const std::int64_t nanosegundos = imagen.capture_time_ms_ * 1'000'000;
  const std::uint32_t rtp = imagen.Timestamp();
  // Only the status returned by the call decides the result of Decode. One that reaches the
  // handler is logged in alDecodificar and is not passed back.
  const auto estado = sesionActual->decodificarCuadro(
      m, 0,
      [this, nanosegundos, rtp](pl::EstadoDeVideo estado, std::uint32_t, std::shared_ptr<pl::BuferDePixeles> imagen,
                                pl::TiempoCM, pl::TiempoCM) { alDecodificar(estado, std::move(imagen), nanosegundos, rtp); });
  if (estado != 0) {
    diario().error("El decodificador rechazó un cuadro: " + std::to_string(estado));
    return error;
  }
  return ok;
}

// Without parameter sets, or with sets that give no valid format, the current session goes on.
std::shared_ptr<pl::SesionDeDescompresion> DecodificadorVT::sesion(const std::vector<pl::Bytes>& conjuntos) {
  if (conjuntos.empty()) return sesion_;
  auto nuevo = formato(conjuntos);
  if (!nuevo) return sesion_;
  // Compared by value: a stream that repeats the same sets before each key frame keeps its
  // session, and only a real change pays for a new one.
  if (!formato_ || !(**nuevo == *formato_)) {
    formato_ = std::move(*nuevo);
    crearSesion();
    const auto extension = formato_->extensionBitsPorComponente();
    auto& p = profundidad();
    // Taken while candado_ is held. Keep that order: code holding this mutex must not ask for a
    // decoder's lock. A format that doesn't state its depth counts as 8 bits.
    std::lock_guard bloqueo(p.candado);
    p.bits = extension.value_or(8);
  }
  return sesion_;
}

std::expected<std::shared_ptr<const pl::DescripcionDeFormato>, pl::EstadoDeVideo> DecodificadorVT::formato(
    const std::vector<pl::Bytes>& conjuntos) const {
  return codec_ == CodecDeVideo::h264 ? pl::DescripcionDeFormato::crearDesdeConjuntosH264(conjuntos, 4)
                                      : pl::DescripcionDeFormato::crearDesdeConjuntosHEVC(conjuntos, 4);
}

// The old session goes first, so after a failure sesion_ is null and Decode returns an error,
// rather than feeding frames to a session of another format.
void DecodificadorVT::crearSesion() {
  if (sesion_) {
    sesion_->invalidar();
    sesion_.reset();
  }
  if (!formato_) return;
  auto creada = pl::SesionDeDescompresion::crear(
      formato_, {}, {.formatoDePixel = formatoDeSalida(), .compatibleConMetal = true});
  if (!creada || !*creada) {
    diario().error("No se pudo crear el decodificador " + std::string(texto(codec_)));
    return;
  }
  diario().info("Decodificador " + std::string(texto(codec_)) + " listo");
  (*creada)->fijarPropiedad(pl::claveDeDescompresion::tiempoReal, true);
  sesion_ = std::move(*creada);
}

std::shared_ptr<pl::MuestraComprimida> DecodificadorVT::muestra(
    const pl::Bytes& datos, const std::shared_ptr<const pl::DescripcionDeFormato>& formato) {
  auto bloque = pl::BloqueDeDatos::crear(datos.size());
  if (!bloque || (*bloque)->reemplazarDatos(datos.data(), 0, datos.size()) != 0) return nullptr;
  // The whole frame is one sample with one size, however many units it holds.
  auto m = pl::MuestraComprimida::crear(std::move(*bloque), formato, 1, {datos.size()});
  return m ? std::move(*m) : nullptr;
}

void DecodificadorVT::alDecodificar(pl::EstadoDeVideo estado, std::shared_ptr<pl::BuferDePixeles> imagen,
                                    std::int64_t nanosegundos, std::uint32_t rtp) {
  // Failed and missing pictures leave before the counter, so decodificados() counts only pictures
  // that were really produced.
  if (estado != 0) {
    diario().error("El decodificador falló: " + std::to_string(estado));
    return;
  }
  if (!imagen) return;
  std::int64_t previos;
  {
    std::lock_guard bloqueo(candadoDeSalida_);
    // The value before the increment picks out the first picture. The counter is never reset, so
    // the log line below appears once per decoder, even across Release and Configure.
    previos = decodificados_++;
  }
  if (previos == 0)
    diario().info("Primer cuadro decodificado: formato " + std::to_string(imagen->formato()) + ", " +
                  std::to_string(imagen->ancho()) + "×" + std::to_string(imagen->alto()));
  // The buffer is moved into the frame, so the log line above has to read its size and format
  // first. Time arrives in nanoseconds and WebRTC wants microseconds: a capture at 5 ms comes in
  // as 5,000,000 and is set as 5,000.
  auto cuadro = webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(BuferDePixelesNativo::crear(std::move(imagen)))
                    .set_rotation(webrtc::kVideoRotation_0)
                    .set_timestamp_us(nanosegundos / 1000)
                    .set_timestamp_rtp(rtp)
                    .build();
  webrtc::DecodedImageCallback* alEntregar;
  {
    // The pointer is copied under the lock and called outside it, so a callback that registers
    // another one or asks for the counter doesn't deadlock.
    std::lock_guard bloqueo(candadoDeSalida_);
    alEntregar = alEntregar_;
  }
  if (alEntregar) alEntregar->Decoded(cuadro);
}

std::shared_ptr<const pl::DescripcionDeFormato> DecodificadorVT::formatoActual() const {
  std::lock_guard bloqueo(candado_);
  return formato_;
}

std::shared_ptr<pl::SesionDeDescompresion> DecodificadorVT::sesionActual() const {
  std::lock_guard bloqueo(candado_);
  return sesion_;
}

std::int64_t DecodificadorVT::decodificados() const {
  std::lock_guard bloqueo(candadoDeSalida_);
  return decodificados_;
}

}  // namespace zv
