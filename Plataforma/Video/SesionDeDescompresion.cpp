/*
 * Decodes compressed samples one at a time with libavcodec and delivers the converted pictures
 * before the call ends. crear opens the decoder with the format's parameter sets in start-code
 * form; decodificarCuadro rewrites the sample the same way, sends it, and passes each picture that
 * comes out through convertirCuadro. One lock covers the decoder, the reused packet and frame, and
 * the buffer pool; handlers run after it is released. Once invalidar has freed the decoder, decode
 * calls are refused.
 */
#include "Plataforma/Video/SesionDeDescompresion.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <mutex>
#include <vector>

#include "Plataforma/Video/ConversorDeColor.h"
#include "Plataforma/Video/SimulacionDeVideo.h"

namespace zv::plataforma {
namespace {

// kVTDecodeInfo_FrameDropped.
constexpr std::uint32_t cuadroDescartado = 1u << 1;

void anexarConCodigoDeInicio(std::vector<std::uint8_t>& destino, const std::uint8_t* unidad, std::size_t n) {
  static constexpr std::uint8_t codigo[4] = {0, 0, 0, 1};
  destino.insert(destino.end(), codigo, codigo + 4);
  destino.insert(destino.end(), unidad, unidad + n);
}

// The sample's length-prefixed units as an Annex B stream; none when a
// length runs past the data.
std::optional<std::vector<std::uint8_t>> annexBDe(const Bytes& datos, int longitud) {
  // With 4-byte lengths, 00 00 00 02 65 88 gives n = 2 and becomes 00 00 00 01 65 88. Empty data
  // gives an empty stream, not a failure.
  std::vector<std::uint8_t> r;
  r.reserve(datos.size() + 16);
  std::size_t pos = 0;
  while (pos < datos.size()) {
    if (datos.size() - pos < static_cast<std::size_t>(longitud)) return std::nullopt;
    std::size_t n = 0;
    for (int i = 0; i < longitud; ++i) n = (n << 8) | datos[pos + i];
    pos += longitud;
    // Compared with the bytes left instead of testing pos + n, which could wrap around where
    // size_t has 32 bits.
    if (n == 0 || n > datos.size() - pos) return std::nullopt;
    anexarConCodigoDeInicio(r, datos.data() + pos, n);
    pos += n;
  }
  return r;
}

}  // namespace

// Owns the FFmpeg objects, so an early return in crear releases what was allocated through the
// destructor.
struct SesionDeDescompresion::Interno {
  std::mutex candado;
  std::shared_ptr<const DescripcionDeFormato> formato;
  AtributosDeImagen atributos;
  bool invalidada = false;
  AVCodecContext* contexto = nullptr;
  AVPacket* paquete = nullptr;
  AVFrame* cuadro = nullptr;
  ConversorDeColor conversor;
  std::shared_ptr<PiscinaDeBuferes> piscina;

  ~Interno() { liberar(); }
  // Can run twice, from invalidar and then the destructor: the FFmpeg free functions set their
  // pointer to null and accept null.
  void liberar() {
    avcodec_free_context(&contexto);
    av_packet_free(&paquete);
    av_frame_free(&cuadro);
    piscina.reset();
  }
  std::shared_ptr<BuferDePixeles> convertirCuadro();
};

std::shared_ptr<BuferDePixeles> SesionDeDescompresion::Interno::convertirCuadro() {
  // A stream can change picture size midway, so the pool is rebuilt whenever the decoded size
  // differs from its own.
  if (!piscina || piscina->ancho() != cuadro->width || piscina->alto() != cuadro->height)
    piscina = PiscinaDeBuferes::crear(cuadro->width, cuadro->height, atributos.formatoDePixel,
                                      atributos.compatibleConMetal);
  if (!piscina) return nullptr;
  auto bufer = piscina->crearBufer();
  if (!bufer) return nullptr;
  ImagenAV origen;
  origen.formato = static_cast<AVPixelFormat>(cuadro->format);
  origen.ancho = cuadro->width;
  origen.alto = cuadro->height;
  for (int i = 0; i < 4; ++i) {
    origen.planos[i] = cuadro->data[i];
    origen.bytesPorFila[i] = cuadro->linesize[i];
  }
  // A stream that names no matrix is taken as BT.709. Only AVCOL_RANGE_JPEG counts as full range;
  // an unspecified range does not.
  const AVColorSpace espacio = cuadro->colorspace == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT709 : cuadro->colorspace;
  if (!conversor.convertir(origen, imagenDe(*bufer), espacio, cuadro->color_range == AVCOL_RANGE_JPEG)) return nullptr;
  return bufer;
}

SesionDeDescompresion::SesionDeDescompresion(std::unique_ptr<Interno> interno) : interno_(std::move(interno)) {}
SesionDeDescompresion::~SesionDeDescompresion() = default;

std::expected<std::shared_ptr<SesionDeDescompresion>, EstadoDeVideo> SesionDeDescompresion::crear(
    std::shared_ptr<const DescripcionDeFormato> formato, RequisitosDelDecodificador requisitos,
    AtributosDeImagen atributos) {
  if (!formato || !BuferDePixeles::formatoAdmitido(atributos.formatoDePixel))
    return std::unexpected(errorDeVideo::parametro);
  if (requisitos.requiereHardware && !SimulacionDeVideo::hardwareDisponible())
    return std::unexpected(errorDeVideo::sinDecodificador);
  if (SimulacionDeVideo::debeFallar(PasoDeVideo::crearDescompresion))
    return std::unexpected(errorDeVideo::decodificadorNoDisponible);

  auto interno = std::make_unique<Interno>();
  interno->formato = formato;
  interno->atributos = atributos;
  const AVCodec* codec =
      avcodec_find_decoder(formato->tipo() == TipoDeCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  if (!codec) return std::unexpected(errorDeVideo::sinDecodificador);
  interno->contexto = avcodec_alloc_context3(codec);
  interno->paquete = av_packet_alloc();
  interno->cuadro = av_frame_alloc();
  if (!interno->contexto || !interno->paquete || !interno->cuadro)
    return std::unexpected(errorDeVideo::fallaDelDecodificador);
  AVCodecContext* c = interno->contexto;
  // Slice threads only: frame threads would hold pictures back, and this
  // session hands each one out before the call returns.
  c->thread_type = FF_THREAD_SLICE;
  c->thread_count = 0;
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Limits the area, not each side: 8192 x 8192 and 16384 x 4096 both come to exactly 67108864
  // pixels, and the decoder refuses larger pictures.
  c->max_pixels = std::int64_t{8192} * 8192;
  std::vector<std::uint8_t> extra;
  // Start codes in the extradata make the decoder expect packets in the same form, which is why
  // decodificarCuadro converts each sample.
  for (const auto& conjunto : formato->conjuntos()) anexarConCodigoDeInicio(extra, conjunto.data(), conjunto.size());
  // libavcodec may read past the end, so it needs zeroed padding. The context owns this block and
  // frees it, which requires FFmpeg's allocator.
  c->extradata = static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!c->extradata) return std::unexpected(errorDeVideo::fallaDelDecodificador);
  std::memcpy(c->extradata, extra.data(), extra.size());
  c->extradata_size = static_cast<int>(extra.size());
  if (avcodec_open2(c, codec, nullptr) < 0) return std::unexpected(errorDeVideo::fallaDelDecodificador);
  return std::shared_ptr<SesionDeDescompresion>(new SesionDeDescompresion(std::move(interno)));
}

// The one accepted property is checked but not stored; crear asks for low delay in any case.
EstadoDeVideo SesionDeDescompresion::fijarPropiedad(std::string_view clave, ValorDePropiedadDeVideo valor) {
  if (clave == claveDeDescompresion::tiempoReal && std::holds_alternative<bool>(valor)) return 0;
  return errorDeVideo::propiedadNoAdmitida;
}

// A refusal up to and including avcodec_send_packet returns an error with no handler call. Once
// the packet is accepted the function returns 0 and the handler runs at least once, so later
// failures show only in the handler's status.
EstadoDeVideo SesionDeDescompresion::decodificarCuadro(const std::shared_ptr<MuestraComprimida>& muestra,
                                                       std::uint32_t, const ManejadorDeDescompresion& manejador) {
  struct Resultado {
    EstadoDeVideo estado;
    std::uint32_t banderas;
    std::shared_ptr<BuferDePixeles> imagen;
  };
  std::vector<Resultado> resultados;
  {
    std::lock_guard bloqueo(interno_->candado);
    if (interno_->invalidada) return errorDeVideo::sesionInvalida;
    if (!muestra || !muestra->datos() || !manejador) return errorDeVideo::parametro;
    // A sample without a format is taken to match the session's.
    if (muestra->formato() && !(*muestra->formato() == *interno_->formato)) return errorDeVideo::datosDefectuosos;
    if (SimulacionDeVideo::debeFallar(PasoDeVideo::decodificarCuadro)) return errorDeVideo::datosDefectuosos;
    auto flujo = annexBDe(muestra->datos()->datos(), interno_->formato->longitudDeCabeceraNAL());
    if (!flujo) return errorDeVideo::datosDefectuosos;

    AVPacket* p = interno_->paquete;
    av_packet_unref(p);
    if (av_new_packet(p, static_cast<int>(flujo->size())) < 0) return errorDeVideo::fallaDelDecodificador;
    std::memcpy(p->data, flujo->data(), flujo->size());
    if (avcodec_send_packet(interno_->contexto, p) < 0) return errorDeVideo::datosDefectuosos;

    // One packet can give none, one or several pictures. Reading until EAGAIN leaves the decoder
    // ready to accept the next packet.
    for (;;) {
      const int r = avcodec_receive_frame(interno_->contexto, interno_->cuadro);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        resultados.push_back({errorDeVideo::fallaDelDecodificador, 0, nullptr});
        break;
      }
      auto imagen = interno_->convertirCuadro();
      // Released only after the conversion, which reads the frame's planes in place.
      av_frame_unref(interno_->cuadro);
      resultados.push_back(imagen ? Resultado{0, 0, std::move(imagen)}
                                  : Resultado{errorDeVideo::fallaDelDecodificador, 0, nullptr});
    }
    if (resultados.empty()) resultados.push_back({0, cuadroDescartado, nullptr});
    for (auto& r : resultados) {
      if (r.estado == 0 && SimulacionDeVideo::debeFallar(PasoDeVideo::decodificar))
        r = {errorDeVideo::fallaDelDecodificador, 0, nullptr};
      // debeFallar uses up its count when asked, so this check is made only for results that still
      // hold a picture.
      if (r.estado == 0 && r.imagen && SimulacionDeVideo::debeFallar(PasoDeVideo::imagenDecodificada))
        r = {0, cuadroDescartado, nullptr};
    }
  }
  // Outside the lock: a handler may drop or invalidate this session.
  for (auto& r : resultados) manejador(r.estado, r.banderas, std::move(r.imagen), TiempoCM::invalido(), TiempoCM::invalido());
  return 0;
}

// Waits for a decode in progress to leave the lock. formato and atributos are kept, so their
// accessors still work afterwards.
void SesionDeDescompresion::invalidar() {
  std::lock_guard bloqueo(interno_->candado);
  interno_->invalidada = true;
  interno_->liberar();
}

const std::shared_ptr<const DescripcionDeFormato>& SesionDeDescompresion::formato() const noexcept {
  return interno_->formato;
}

const AtributosDeImagen& SesionDeDescompresion::atributos() const noexcept { return interno_->atributos; }

}  // namespace zv::plataforma
