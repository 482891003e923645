#pragma once
// Colour conversion and plane layout between the stand-in's pixel buffers and
// the planar images the codec libraries take, through libswscale.
// Internal to the video stand-in.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <memory>

struct SwsContext;
struct AVFrame;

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

// One conversion context, kept while sizes, formats and colour stay. A
// large picture is converted in horizontal bands by a few threads of the
// context's own, with the very result of a single pass.
// Not thread-safe: one per thread or per session.
class ConversorDeColor {
 public:
  ConversorDeColor() = default;
  ~ConversorDeColor();
  ConversorDeColor(ConversorDeColor&&) = delete;
  ConversorDeColor(const ConversorDeColor&) = delete;
  ConversorDeColor& operator=(const ConversorDeColor&) = delete;

  // `espacio` is an AVColorSpace for the YUV side (BT.709 when unspecified);
  // `rangoCompleto` the YUV side's range. RGB is always full range.
  bool convertir(const ImagenAV& origen, const ImagenAV& destino, AVColorSpace espacio = AVCOL_SPC_BT709,
                 bool rangoCompleto = false);

 private:
  bool convertirConSwscale(const ImagenAV& origen, const ImagenAV& destino, AVColorSpace espacio, bool rangoCompleto);
  bool convertirAL10r(const ImagenAV& origen, const ImagenAV& destino, AVColorSpace espacio, bool rangoCompleto);
  bool crearContexto(const ImagenAV& origen, const ImagenAV& destino, AVColorSpace espacio, bool rangoCompleto);

  SwsContext* contexto_ = nullptr;
  bool enBandas_ = false;
  // The two pictures as the banded call takes them; they only borrow the
  // caller's planes.
  AVFrame* cuadroOrigen_ = nullptr;
  AVFrame* cuadroDestino_ = nullptr;
  // For 'l10r' output: 10-bit 4:4:4 in between, and how to get there.
  std::unique_ptr<ConversorDeColor> previo_;
  ImagenAV intermedia_;
  struct Clave {
    int anchoO, altoO, formatoO, anchoD, altoD, formatoD, espacio;
    bool rango;
    bool operator==(const Clave&) const = default;
  } clave_{};
};

}  // namespace zv::plataforma
