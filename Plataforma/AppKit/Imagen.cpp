/*
 * Holds a picture as several pixel representations and draws it into a bitmap. Drawing picks the
 * representation that suits the target size, premultiplies its colour, scales it with libswscale
 * when the sizes differ, and blends it over the destination, clipped to its edges. The
 * representations themselves are not changed by drawing.
 */
#include "Plataforma/AppKit/Imagen.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

namespace zv::plataforma {
namespace {

int filtro(Interpolacion i) {
  switch (i) {
    case Interpolacion::ninguna:
      return SWS_POINT;
    case Interpolacion::baja:
      return SWS_BILINEAR;
    case Interpolacion::media:
      return SWS_BICUBIC;
    case Interpolacion::alta:
      return SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
  }
  return SWS_BICUBIC;
}

// The smallest representation that covers the target, else the largest.
const ImagenRGBA* mejor(const std::vector<ImagenRGBA>& reps, std::uint32_t ancho, std::uint32_t alto) {
  // With squares of 32, 128 and 512, a 100 x 100 target takes 128, and a 600 x 600 target, which
  // none covers, takes 512.
  const ImagenRGBA* cubre = nullptr;
  const ImagenRGBA* mayor = nullptr;
  auto area = [](const ImagenRGBA& r) { return static_cast<std::uint64_t>(r.ancho) * r.alto; };
  for (const auto& r : reps) {
    // Passes over empty representations and those whose buffer is not exactly four bytes per
    // pixel; the scaler and the blending rely on that size to stay within the buffer.
    if (r.ancho == 0 || r.alto == 0 || r.pixeles.size() != area(r) * 4) continue;
    if (!mayor || area(r) > area(*mayor)) mayor = &r;
    if (r.ancho >= ancho && r.alto >= alto && (!cubre || area(r) < area(*cubre))) cubre = &r;
  }
  return cubre ? cubre : mayor;
}

// Multiplies colour by alpha, rounding to nearest: 200 at alpha 128 gives (25600 + 127) / 255 =
// 100. Scaling after this keeps the colour of clear pixels from bleeding into the edges.
std::vector<std::uint8_t> premultiplicada(const ImagenRGBA& r) {
  std::vector<std::uint8_t> p = r.pixeles;
  for (std::size_t i = 0; i + 3 < p.size(); i += 4) {
    const unsigned a = p[i + 3];
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>((p[i + c] * a + 127) / 255);
  }
  return p;
}

}  // namespace

Imagen::Imagen(Tamano tamano, std::vector<ImagenRGBA> representaciones)
    : tamano_(tamano), representaciones_(std::move(representaciones)) {}

// Writes the picture's size, then each representation's width, height and raw pixels, in the
// machine's own byte order. A picture without representations gives no bytes.
std::vector<std::uint8_t> Imagen::representacionTIFF() const {
  std::vector<std::uint8_t> bytes;
  if (representaciones_.empty()) return bytes;
  auto agregar = [&bytes](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  agregar(&tamano_.ancho, sizeof tamano_.ancho);
  agregar(&tamano_.alto, sizeof tamano_.alto);
  for (const auto& r : representaciones_) {
    agregar(&r.ancho, sizeof r.ancho);
    agregar(&r.alto, sizeof r.alto);
    agregar(r.pixeles.data(), r.pixeles.size());
  }
  return bytes;
}

bool Imagen::dibujar(MapaDeBits& destino, const Rectangulo& en, Interpolacion interpolacion) const {
  const double limite = 1 << 15;
  // The size checks are written as negated ranges so that NaN, which fails every comparison, is
  // refused as well.
  if (!std::isfinite(en.minX()) || !std::isfinite(en.minY()) ||
      !(en.anchoAbsoluto() >= 1 && en.anchoAbsoluto() <= limite) ||
      !(en.altoAbsoluto() >= 1 && en.altoAbsoluto() <= limite))
    return false;
  // The size is at least 1 here, so rounding cannot give zero.
  const auto ancho = static_cast<int>(std::lround(en.anchoAbsoluto()));
  const auto alto = static_cast<int>(std::lround(en.altoAbsoluto()));
  const ImagenRGBA* fuente =
      mejor(representaciones_, static_cast<std::uint32_t>(ancho), static_cast<std::uint32_t>(alto));
  if (!fuente || fuente->ancho > limite || fuente->alto > limite) return false;
  // Refused rectangles and pictures without a usable representation have returned by now and are
  // not counted.
  ++dibujos_;

  std::vector<std::uint8_t> escalada = premultiplicada(*fuente);
  // A representation of the target's own size is drawn as it is.
  if (fuente->ancho != static_cast<std::uint32_t>(ancho) || fuente->alto != static_cast<std::uint32_t>(alto)) {
    // The scaler reads one buffer and writes another, so the premultiplied pixels move aside and
    // `escalada` becomes the output.
    auto entrada = std::move(escalada);
    escalada.assign(static_cast<std::size_t>(ancho) * alto * 4, 0);
    SwsContext* sws = sws_getContext(static_cast<int>(fuente->ancho), static_cast<int>(fuente->alto), AV_PIX_FMT_RGBA,
                                     ancho, alto, AV_PIX_FMT_RGBA, filtro(interpolacion), nullptr, nullptr, nullptr);
    // Nothing has been written to the destination yet, so a failure here leaves it as it was.
    if (!sws) return false;
    const std::uint8_t* planosEntrada[] = {entrada.data()};
    const int pasoEntrada[] = {static_cast<int>(fuente->ancho) * 4};
    std::uint8_t* planosSalida[] = {escalada.data()};
    const int pasoSalida[] = {ancho * 4};
    sws_scale(sws, planosEntrada, pasoEntrada, 0, static_cast<int>(fuente->alto), planosSalida, pasoSalida);
    sws_freeContext(sws);
    // Sharp filters overshoot; premultiplied colour never exceeds its alpha.
    for (std::size_t i = 0; i + 3 < escalada.size(); i += 4)
      for (int c = 0; c < 3; ++c) escalada[i + c] = std::min(escalada[i + c], escalada[i + 3]);
  }

  // Source over, with the rectangle's bottom-left origin turned into rows
  // counted from the top.
  const long x0 = std::lround(en.minX());
  // In a destination 100 high, a rectangle 20 high with minY 10 starts at row 100 - 10 - 20 = 70
  // and ends at row 89, with 10 rows below it.
  const long y0 = static_cast<long>(destino.alto()) - std::lround(en.minY()) - alto;
  auto& px = destino.pixeles();
  for (int fila = 0; fila < alto; ++fila) {
    const long y = y0 + fila;
    // Rows and columns outside the destination are skipped, so a rectangle wholly outside draws
    // nothing and still returns true.
    if (y < 0 || y >= static_cast<long>(destino.alto())) continue;
    for (int col = 0; col < ancho; ++col) {
      const long x = x0 + col;
      if (x < 0 || x >= static_cast<long>(destino.ancho())) continue;
      const std::uint8_t* s = &escalada[(static_cast<std::size_t>(fila) * ancho + col) * 4];
      std::uint8_t* d = &px[(static_cast<std::size_t>(y) * destino.ancho() + static_cast<std::size_t>(x)) * 4];
      const unsigned resto = 255u - s[3];
      // Both sides count as premultiplied. Colour 100 at alpha 128 over 255 gives 100 + 127 = 227.
      // The sum cannot pass 255, because s[c] is at most s[3] and the destination's share is at
      // most `resto`.
      for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(s[c] + (d[c] * resto + 127) / 255);
    }
  }
  return true;
}

}  // namespace zv::plataforma
