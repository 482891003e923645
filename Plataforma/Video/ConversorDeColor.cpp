#include "Plataforma/Video/ConversorDeColor.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "Plataforma/Video/BuferDePixeles.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {
namespace {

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

ImagenAV imagenDe(const BuferDePixeles& b) {
  ImagenAV r;
  r.formato = formatoAVDe(b.formato());
  r.ancho = b.ancho();
  r.alto = b.alto();
  const std::size_t planos = b.cantidadDePlanos() == 0 ? 1 : b.cantidadDePlanos();
  for (std::size_t i = 0; i < planos; ++i) {
    r.planos[i] = const_cast<std::uint8_t*>(b.direccion(i));
    r.bytesPorFila[i] = static_cast<int>(b.bytesPorFila(i));
  }
  return r;
}

ConversorDeColor::~ConversorDeColor() { sws_freeContext(contexto_); }

bool ConversorDeColor::convertir(const ImagenAV& o, const ImagenAV& d, AVColorSpace espacio, bool rangoCompleto) {
  if (o.formato == AV_PIX_FMT_NONE || d.formato == AV_PIX_FMT_NONE) return false;
  const Clave clave{o.ancho, o.alto, o.formato, d.ancho, d.alto, d.formato, static_cast<int>(espacio), rangoCompleto};
  if (!contexto_ || !(clave == clave_)) {
    sws_freeContext(contexto_);
    // Full chroma on RGB input averages neighbours instead of dropping them:
    // sharper colour edges on text when subsampling to 4:2:0.
    contexto_ = sws_getContext(o.ancho, o.alto, o.formato, d.ancho, d.alto, d.formato,
                               SWS_BILINEAR | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!contexto_) return false;
    const int* tabla = sws_getCoefficients(coeficientesDe(espacio));
    const int rangoO = esRGB(o.formato) ? 1 : (rangoCompleto ? 1 : 0);
    const int rangoD = esRGB(d.formato) ? 1 : (rangoCompleto ? 1 : 0);
    sws_setColorspaceDetails(contexto_, tabla, rangoO, tabla, rangoD, 0, 1 << 16, 1 << 16);
    clave_ = clave;
  }
  const int filas = sws_scale(contexto_, o.planos, o.bytesPorFila, 0, o.alto, d.planos, d.bytesPorFila);
  return filas > 0;
}

}  // namespace zv::plataforma
