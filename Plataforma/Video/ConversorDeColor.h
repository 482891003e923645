#pragma once
// Colour conversion and plane layout between the stand-in's pixel buffers and
// the planar images the codec libraries take, through libswscale.
// Internal to the video stand-in.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>

struct SwsContext;

namespace zv::plataforma {

class BuferDePixeles;

struct ImagenAV {
  AVPixelFormat formato = AV_PIX_FMT_NONE;
  int ancho = 0;
  int alto = 0;
  std::uint8_t* planos[4] = {};
  int bytesPorFila[4] = {};
};

// The buffer's planes as libswscale sees them; AV_PIX_FMT_NONE for an
// unknown format.
ImagenAV imagenDe(const BuferDePixeles& bufer);
AVPixelFormat formatoAVDe(std::uint32_t formatoDePixel);

// One conversion context, kept while sizes, formats and colour stay.
// Not thread-safe: one per thread or per session.
class ConversorDeColor {
 public:
  ConversorDeColor() = default;
  ~ConversorDeColor();
  ConversorDeColor(const ConversorDeColor&) = delete;
  ConversorDeColor& operator=(const ConversorDeColor&) = delete;

  // `espacio` is an AVColorSpace for the YUV side (BT.709 when unspecified);
  // `rangoCompleto` the YUV side's range. RGB is always full range.
  bool convertir(const ImagenAV& origen, const ImagenAV& destino, AVColorSpace espacio = AVCOL_SPC_BT709,
                 bool rangoCompleto = false);

 private:
  SwsContext* contexto_ = nullptr;
  struct Clave {
    int anchoO, altoO, formatoO, anchoD, altoD, formatoD, espacio;
    bool rango;
    bool operator==(const Clave&) const = default;
  } clave_{};
};

}  // namespace zv::plataforma
