/*
 * Converts a picture from one pixel format to another, by one of two routes that convertir picks
 * from the formats. Ten-bit packed RGB output goes through libyuv, which needs planar 10-bit 4:4:4
 * input, so other sources are first brought to that by a second converter held inside this one.
 * Other conversions go straight to libswscale, whose context is kept under a key of sizes,
 * formats, colour space and range, and is rebuilt when the key changes. imagenDe supplies the
 * plane pointers and strides that both routes work on.
 */
#include "Plataforma/Video/ConversorDeColor.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_argb.h>

#include "Plataforma/Video/BuferDePixeles.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {
namespace {

// Colour spaces not listed, AVCOL_SPC_UNSPECIFIED among them, count as BT.709. Both routes choose
// their matrix from this result, so they agree on it.
int coeficientesDe(AVColorSpace espacio) {
  switch (espacio) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU709;
  }
}

// Pictures of at least this many rows are converted in bands, each by one
// of this many threads of the context (kept with it, so they start once).
constexpr int filasParaBandas = 240;
constexpr int hilosDeBandas = 4;

// A format without a descriptor counts as not RGB, and so takes the caller's range.
bool esRGB(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

}  // namespace

AVPixelFormat formatoAVDe(std::uint32_t formato) {
  switch (formato) {
    case formatoDePixel::bgra:
      return AV_PIX_FMT_BGRA;
    case formatoDePixel::l10r:
      return AV_PIX_FMT_X2RGB10LE;
    case formatoDePixel::v420:
      return AV_PIX_FMT_NV12;
    default:
      return AV_PIX_FMT_NONE;
  }
}

// Copies no pixels: the result points into `b` and must not be used after the buffer's memory
// goes. The const_cast is there because ImagenAV serves sources and destinations alike.
ImagenAV imagenDe(const BuferDePixeles& b) {
  ImagenAV r;
  r.formato = formatoAVDe(b.formato());
  r.ancho = b.ancho();
  r.alto = b.alto();
  // A buffer that reports zero planes still has one base address and stride to hand over.
  const std::size_t planos = b.cantidadDePlanos() == 0 ? 1 : b.cantidadDePlanos();
  for (std::size_t i = 0; i < planos; ++i) {
    r.planos[i] = const_cast<std::uint8_t*>(b.direccion(i));
    r.bytesPorFila[i] = static_cast<int>(b.bytesPorFila(i));
  }
  return r;
}

// av_image_alloc puts all planes in one block that starts at planos[0], so freeing that pointer
// frees the three of them.
ConversorDeColor::~ConversorDeColor() {
  sws_freeContext(contexto_);
  av_frame_free(&cuadroOrigen_);
  av_frame_free(&cuadroDestino_);
  av_freep(&intermedia_.planos[0]);
}

bool ConversorDeColor::convertir(const ImagenAV& o, const ImagenAV& d, AVColorSpace espacio, bool rangoCompleto) {
  if (o.formato == AV_PIX_FMT_NONE || d.formato == AV_PIX_FMT_NONE) return false;
  // libswscale 6 writes x2rgb10le wrongly near full scale; libyuv's
  // 10-bit 4:4:4 to AR30 ('l10r') path is exact.
  if (d.formato == AV_PIX_FMT_X2RGB10LE && o.formato != AV_PIX_FMT_X2RGB10LE)
    return convertirAL10r(o, d, espacio, rangoCompleto);
  return convertirConSwscale(o, d, espacio, rangoCompleto);
}

// Sizes must match because the libyuv call converts without scaling. A source already in planar
// 10-bit 4:4:4 is read in place, without the intermediate picture.
bool ConversorDeColor::convertirAL10r(const ImagenAV& o, const ImagenAV& d, AVColorSpace espacio, bool rangoCompleto) {
  if (o.ancho != d.ancho || o.alto != d.alto) return false;
  ImagenAV yuv = o;
  if (o.formato != AV_PIX_FMT_YUV444P10LE) {
    if (intermedia_.ancho != o.ancho || intermedia_.alto != o.alto) {
      av_freep(&intermedia_.planos[0]);
      // Cleared before allocating: if that fails, the recorded size stays 0 and the next call
      // tries again instead of using a missing picture.
      intermedia_ = {};
      if (av_image_alloc(intermedia_.planos, intermedia_.bytesPorFila, o.ancho, o.alto, AV_PIX_FMT_YUV444P10LE, 64) < 0)
        return false;
      intermedia_.formato = AV_PIX_FMT_YUV444P10LE;
      intermedia_.ancho = o.ancho;
      intermedia_.alto = o.alto;
    }
    // A converter of its own keeps its own context and key, so this step does not evict the
    // context used for other outputs. Calling convertirConSwscale directly also rules out
    // recursion.
    if (!previo_) previo_ = std::make_unique<ConversorDeColor>();
    if (!previo_->convertirConSwscale(o, intermedia_, espacio, rangoCompleto)) return false;
    yuv = intermedia_;
  }
  // Has to be the same colour space and range that the step above wrote with; another matrix would
  // shift the colours.
  const libyuv::YuvConstants* matriz;
  switch (coeficientesDe(espacio)) {
    case SWS_CS_ITU601:
      matriz = rangoCompleto ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
      break;
    case SWS_CS_BT2020:
      matriz = rangoCompleto ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
      break;
    default:
      matriz = rangoCompleto ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
  }
  // libyuv counts the strides of 16-bit planes in samples, not bytes, hence the halving below: a
  // 256-byte row is 128 samples.
  auto plano = [&](int i) { return reinterpret_cast<const std::uint16_t*>(yuv.planos[i]); };
  return libyuv::I410ToAR30Matrix(plano(0), yuv.bytesPorFila[0] / 2, plano(1), yuv.bytesPorFila[1] / 2, plano(2),
                                  yuv.bytesPorFila[2] / 2, d.planos[0], d.bytesPorFila[0], matriz, d.ancho,
                                  d.alto) == 0;
}

// The order is fixed: options before sws_init_context, colour details after it. On failure
// contexto_ is left null, which makes the next conversion build it again.
bool ConversorDeColor::crearContexto(const ImagenAV& o, const ImagenAV& d, AVColorSpace espacio, bool rangoCompleto) {
  sws_freeContext(contexto_);
  contexto_ = sws_alloc_context();
  if (!contexto_) return false;
  // Full chroma on RGB input averages neighbours instead of dropping them:
  // sharper colour edges on text when subsampling to 4:2:0.
  const std::int64_t opciones = SWS_BILINEAR | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT;
  // Both heights must reach the limit: 1080 rows scaled to 200 run in a single pass.
  enBandas_ = o.alto >= filasParaBandas && d.alto >= filasParaBandas;
  bool bien = av_opt_set_int(contexto_, "srcw", o.ancho, 0) >= 0 && av_opt_set_int(contexto_, "srch", o.alto, 0) >= 0 &&
              av_opt_set_int(contexto_, "src_format", o.formato, 0) >= 0 &&
              av_opt_set_int(contexto_, "dstw", d.ancho, 0) >= 0 && av_opt_set_int(contexto_, "dsth", d.alto, 0) >= 0 &&
              av_opt_set_int(contexto_, "dst_format", d.formato, 0) >= 0 &&
              av_opt_set_int(contexto_, "sws_flags", opciones, 0) >= 0 &&
              av_opt_set_int(contexto_, "threads", enBandas_ ? hilosDeBandas : 1, 0) >= 0 &&
              sws_init_context(contexto_, nullptr, nullptr) >= 0;
  if (bien) {
    const int* tabla = sws_getCoefficients(coeficientesDe(espacio));
    // 1 is full range, 0 limited. BGRA to NV12 with rangoCompleto false gives 1 for the source and
    // 0 for the destination. The last three arguments below are neutral: brightness 0, contrast
    // and saturation 1.0 in 16.16 fixed point.
    const int rangoO = esRGB(o.formato) ? 1 : (rangoCompleto ? 1 : 0);
    const int rangoD = esRGB(d.formato) ? 1 : (rangoCompleto ? 1 : 0);
    bien = sws_setColorspaceDetails(contexto_, tabla, rangoO, tabla, rangoD, 0, 1 << 16, 1 << 16) >= 0;
  }
  if (!bien) {
    sws_freeContext(contexto_);
    contexto_ = nullptr;
    return false;
  }
  if (enBandas_ && !cuadroOrigen_) {
    cuadroOrigen_ = av_frame_alloc();
    cuadroDestino_ = av_frame_alloc();
    if (!cuadroOrigen_ || !cuadroDestino_) enBandas_ = false;
  }
  return true;
}

bool ConversorDeColor::convertirConSwscale(const ImagenAV& o, const ImagenAV& d, AVColorSpace espacio,
                                           bool rangoCompleto) {
  // Strides and plane addresses are not part of the key, since they are passed anew on each call.
  const Clave clave{o.ancho, o.alto, o.formato, d.ancho, d.alto, d.formato, static_cast<int>(espacio), rangoCompleto};
  if (!contexto_ || !(clave == clave_)) {
    if (!crearContexto(o, d, espacio, rangoCompleto)) return false;
    clave_ = clave;
  }
  // sws_scale returns the number of rows written, so 0 is a failure too.
  if (!enBandas_) return sws_scale(contexto_, o.planos, o.bytesPorFila, 0, o.alto, d.planos, d.bytesPorFila) > 0;
  // The banded call wants counted frames; these borrow the planes, and
  // releasing them frees nothing of ours.
  auto prestar = [](AVFrame* f, const ImagenAV& imagen) {
    f->format = imagen.formato;
    f->width = imagen.ancho;
    f->height = imagen.alto;
    for (int i = 0; i < 4; ++i) {
      f->data[i] = imagen.planos[i];
      f->linesize[i] = imagen.bytesPorFila[i];
    }
    // The destination needs a buffer reference: sws_scale_frame allocates its own picture for a
    // frame without one, and the caller's planes would stay unwritten.
    f->buf[0] = av_buffer_create(imagen.planos[0], 1, [](void*, std::uint8_t*) {}, nullptr, 0);
    return f->buf[0] != nullptr;
  };
  const bool bien = prestar(cuadroOrigen_, o) && prestar(cuadroDestino_, d) &&
                    sws_scale_frame(contexto_, cuadroDestino_, cuadroOrigen_) >= 0;
  // Done after failure as well, so the kept frames hold no pointers to the caller's planes between
  // calls.
  av_frame_unref(cuadroOrigen_);
  av_frame_unref(cuadroDestino_);
  return bien;
}

}  // namespace zv::plataforma
