#pragma once
// A synthetic desktop for video tests and benchmarks: gradient background,
// a window that moves with the frame number, and rows of small coloured
// glyphs (thin strokes in saturated colours, the content where 4:2:0 loses
// colour detail). Also PSNR between two pictures, compared as 8-bit RGB.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "Plataforma/Video/BuferDePixeles.h"
#include "Plataforma/Video/ConversorDeColor.h"
#include "Plataforma/Video/TiposDeVideo.h"
#include "pruebas/comun/Rectangulo.h"

namespace zv::pruebas {

// Where the glyph rows are, for a picture of that size.
inline Rectangulo zonaDeTexto(int ancho, int alto) { return {ancho / 16, alto / 8, ancho / 2, alto / 3}; }

inline void dibujarPantalla(plataforma::BuferDePixeles& b, int cuadro) {
  const int w = b.ancho(), h = b.alto();
  const bool diez = b.formato() == plataforma::formatoDePixel::l10r;
  auto poner = [&](int x, int y, int r, int g, int bl) {
    auto* p = reinterpret_cast<std::uint32_t*>(b.direccion() + static_cast<std::size_t>(y) * b.bytesPorFila()) + x;
    if (diez)
      *p = (3u << 30) | (std::uint32_t(r * 4 + (r >> 6)) << 20) | (std::uint32_t(g * 4 + (g >> 6)) << 10) |
           std::uint32_t(bl * 4 + (bl >> 6));
    else
      *p = 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(bl);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) poner(x, y, 40 + 60 * x / w, 60 + 80 * y / h, 120);
  // A window that slides right and down.
  const int vx = (w / 3 + cuadro * 7) % (w / 2), vy = (h / 2 + cuadro * 3) % (h / 3) + h / 3;
  for (int y = vy; y < std::min(h, vy + h / 4); ++y)
    for (int x = vx; x < std::min(w, vx + w / 3); ++x) poner(x, y, 235, 235, 230);
  // Glyph rows on white; every glyph a 6×10 cell of 1-pixel strokes.
  const auto z = zonaDeTexto(w, h);
  static constexpr int colores[4][3] = {{220, 20, 20}, {20, 40, 230}, {10, 150, 20}, {150, 20, 170}};
  for (int y = z.y; y < z.y + z.alto; ++y)
    for (int x = z.x; x < z.x + z.ancho; ++x) {
      const int cx = (x - z.x) / 7, cy = (y - z.y) / 12, px = (x - z.x) % 7, py = (y - z.y) % 12;
      // The text changes only in its first row, every eighth frame.
      const unsigned semilla = static_cast<unsigned>(cx * 131 + cy * 977 + (cy == 0 ? cuadro / 8 : 0) * 17);
      const bool trazo = px < 6 && py < 10 &&
                         ((px == 0 && (semilla & 1)) || (py == 0 && (semilla & 2)) || (py == 5 && (semilla & 4)) ||
                          (px == 5 && (semilla & 8)) || (py == 9 && (semilla & 16)) || (px == py % 6 && (semilla & 32)));
      const auto& c = colores[(cx + cy) % 4];
      if (trazo) poner(x, y, c[0], c[1], c[2]);
      else poner(x, y, 250, 250, 250);
    }
}

inline std::shared_ptr<plataforma::BuferDePixeles> pantalla(int ancho, int alto, std::uint32_t formato, int cuadro) {
  auto b = plataforma::BuferDePixeles::crear(ancho, alto, formato);
  dibujarPantalla(*b, cuadro);
  return b;
}

inline std::shared_ptr<plataforma::BuferDePixeles> enBGRA(const plataforma::BuferDePixeles& b) {
  auto r = plataforma::BuferDePixeles::crear(b.ancho(), b.alto(), plataforma::formatoDePixel::bgra);
  plataforma::ConversorDeColor c;
  c.convertir(plataforma::imagenDe(b), plataforma::imagenDe(*r));
  return r;
}

// PSNR in dB over the region (the whole picture by default), all three
// colour channels, 8-bit RGB.
inline double psnr(const plataforma::BuferDePixeles& a, const plataforma::BuferDePixeles& b,
                   Rectangulo r = {0, 0, 0, 0}) {
  if (r.ancho == 0) r = {0, 0, a.ancho(), a.alto()};
  auto x = enBGRA(a), y = enBGRA(b);
  double suma = 0;
  for (int f = r.y; f < r.y + r.alto; ++f) {
    const std::uint8_t* p = x->direccion() + static_cast<std::size_t>(f) * x->bytesPorFila();
    const std::uint8_t* q = y->direccion() + static_cast<std::size_t>(f) * y->bytesPorFila();
    for (int c = r.x; c < r.x + r.ancho; ++c)
      for (int k = 0; k < 3; ++k) {
        const double d = double(p[c * 4 + k]) - double(q[c * 4 + k]);
        suma += d * d;
      }
  }
  const double mse = suma / (double(r.ancho) * r.alto * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace zv::pruebas
