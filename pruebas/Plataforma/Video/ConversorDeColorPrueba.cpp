/*
 * Compares the colour converter with a plain libswscale conversion of the same picture and expects
 * identical bytes. The synthetic desktop is brought to the source format, converted once by
 * `enUnaPasada` as the reference, then converted twice by one converter object. The pictures own
 * their planes, and only the visible bytes of each row are compared.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Plataforma/Video/ConversorDeColor.h"
#include "Plataforma/Video/TiposDeVideo.h"
#include "comun/PantallaSintetica.h"

namespace pl = zv::plataforma;

namespace {

// A picture with planes of its own, freed with it.
struct Imagen {
  Imagen(AVPixelFormat formato, int ancho, int alto) {
    imagen.formato = formato;
    imagen.ancho = ancho;
    imagen.alto = alto;
    // One block holds all the planes, with rows aligned to 64 bytes, so only the first pointer is
    // ever freed.
    tamano = av_image_alloc(imagen.planos, imagen.bytesPorFila, ancho, alto, formato, 64);
    std::memset(imagen.planos[0], 0x5A, static_cast<std::size_t>(tamano));
  }
  ~Imagen() { av_freep(&imagen.planos[0]); }
  // A copy would free the same block twice.
  Imagen(const Imagen&) = delete;
  // The picture's own bytes, row by row, without the padding at row ends.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> r;
    const auto* desc = av_pix_fmt_desc_get(imagen.formato);
    for (int p = 0; p < 4 && imagen.planos[p]; ++p) {
      const int largo = av_image_get_linesize(imagen.formato, imagen.ancho, p);
      // Planes 0 and 3 are luma and alpha at full height. Chroma rows round up: 983 rows at half
      // height give 492. For BGRA there is only plane 0.
      const int filas = p == 0 || p == 3 ? imagen.alto : AV_CEIL_RSHIFT(imagen.alto, desc->log2_chroma_h);
      for (int f = 0; f < filas; ++f) {
        const auto* fila = imagen.planos[p] + static_cast<std::ptrdiff_t>(f) * imagen.bytesPorFila[p];
        r.insert(r.end(), fila, fila + largo);
      }
    }
    return r;
  }
  pl::ImagenAV imagen;
  int tamano = 0;
};

// The same conversion in one pass of one context, set up as the converter
// sets its own up.
void enUnaPasada(const pl::ImagenAV& o, const pl::ImagenAV& d, bool rangoCompleto) {
  SwsContext* c = sws_getContext(o.ancho, o.alto, o.formato, d.ancho, d.alto, d.formato,
                                 SWS_BILINEAR | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  const int* tabla = sws_getCoefficients(SWS_CS_ITU709);
  auto rango = [&](AVPixelFormat f) {
    const auto* desc = av_pix_fmt_desc_get(f);
    // RGB is full range whatever the caller asks, and the flag decides only for YUV.
    return (desc->flags & AV_PIX_FMT_FLAG_RGB) || rangoCompleto ? 1 : 0;
  };
  // Brightness 0, with contrast and saturation at 1.0 in 16.16 fixed point, leaves the picture
  // otherwise unchanged.
  sws_setColorspaceDetails(c, tabla, rango(o.formato), tabla, rango(d.formato), 0, 1 << 16, 1 << 16);
  ASSERT_GT(sws_scale(c, o.planos, o.bytesPorFila, 0, o.alto, d.planos, d.bytesPorFila), 0);
  sws_freeContext(c);
}

TEST(ConversorDeColor, EnBandasDaLoMismoQueUnaSolaPasada) {
  struct Caso {
    std::string nombre;
    AVPixelFormat desde, hacia;
    int ancho, alto;
    bool rangoCompleto;
  };
  // The odd size leaves chroma samples at the right and bottom edges that cover less than a full
  // 2×2 block. The cases also cover both directions, 10-bit output and full range.
  const std::vector<Caso> casos = {
      {"pantalla a 4:2:0", AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 1920, 1080, false},
      {"tamaño impar", AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 1513, 983, false},
      {"a 4:4:4 de 10 bits", AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV444P10LE, 2560, 1600, true},
      {"4:2:0 decodificado a BGRA", AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, 1920, 1080, false},
      {"NV12 a BGRA", AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA, 1280, 720, false},
      {"por debajo de las bandas", AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 320, 200, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The source: the synthetic desktop, taken to the source format.
    auto escritorio = zv::pruebas::pantalla(caso.ancho, caso.alto, pl::formatoDePixel::bgra, 3);
    Imagen origen(caso.desde, caso.ancho, caso.alto);
    // A BGRA source is a straight copy of the desktop. Other sources are made by the reference
    // path, so the converter under test has no part in preparing its own input.
    if (caso.desde == AV_PIX_FMT_BGRA) {
      av_image_copy(origen.imagen.planos, origen.imagen.bytesPorFila,
                    const_cast<const std::uint8_t**>(pl::imagenDe(*escritorio).planos),
                    pl::imagenDe(*escritorio).bytesPorFila, AV_PIX_FMT_BGRA, caso.ancho, caso.alto);
    } else {
      enUnaPasada(pl::imagenDe(*escritorio), origen.imagen, caso.rangoCompleto);
    }
    Imagen esperado(caso.hacia, caso.ancho, caso.alto), enBandas(caso.hacia, caso.ancho, caso.alto);
    enUnaPasada(origen.imagen, esperado.imagen, caso.rangoCompleto);
    pl::ConversorDeColor conversor;
    for (int vez = 0; vez < 2; ++vez) {  // the kept context gives the same again
      // Clearing the target keeps the first round's result from passing for the second's. The
      // reference began filled with 0x5A, so a byte that neither conversion wrote would differ as
      // well.
      std::memset(enBandas.imagen.planos[0], 0, static_cast<std::size_t>(enBandas.tamano));
      ASSERT_TRUE(conversor.convertir(origen.imagen, enBandas.imagen, AVCOL_SPC_BT709, caso.rangoCompleto));
      EXPECT_TRUE(enBandas.bytes() == esperado.bytes()) << "vez " << vez;
    }
  }
}

}  // namespace
