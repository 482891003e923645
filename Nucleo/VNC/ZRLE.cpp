// ZRLE rectangles (RFC 6143 7.7.6): one zlib stream across all of a
// connection's ZRLE rectangles, 64 × 64 tiles, 3-byte CPIXELs (blue,
// green, red) and the tile subencodings.
#include <algorithm>
#include <string>

#include "Nucleo/VNC/DecodificadorRFB.h"
#include "Nucleo/VNC/LectorInflado.h"

namespace zv {

using plataforma::Asincrono;

namespace {

constexpr std::int64_t ladoDelMosaico = 64;
// The most one tile can take: the subencoding, a palette of 127 colours
// and 4 bytes a pixel (a CPIXEL and a one-byte run each). Only runs whose
// lengths are padded with far more 255s than a tile has pixels go beyond.
constexpr std::size_t mosaicoMayor = 1 + 127 * 3 + 4 * 64 * 64;
// Such padding is followed this far before the tile is refused.
constexpr std::size_t mosaicoAbsurdo = 1024 * 1024;

std::uint32_t cpixel(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | 0xFF000000u;
}

// 1 + the bytes up to and including the first that is not 255.
bool longitudDeTramo(CursorDeBytes& d, std::int64_t& largo) {
  largo = 1;
  for (;;) {
    if (!d.hay(1)) return false;
    const std::uint8_t b = *d.tomar(1);
    largo += b;
    if (b != 255) return true;
  }
}

bool leerPaleta(CursorDeBytes& d, std::size_t cuantos, std::array<std::uint32_t, 128>& paleta) {
  if (!d.hay(cuantos * 3)) return false;
  const auto* p = d.tomar(cuantos * 3);
  for (std::size_t i = 0; i < cuantos; ++i) paleta[i] = cpixel(p + 3 * i);
  return true;
}

}  // namespace

Asincrono<void> DecodificadorRFB::leerZRLE(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto) {
  const std::uint32_t comprimidos = co_await lector_.leer32();
  const auto mosaicos =
      ((ancho + ladoDelMosaico - 1) / ladoDelMosaico) * ((alto + ladoDelMosaico - 1) / ladoDelMosaico);
  // What the tiles can need at most, and what zlib can take to say it.
  const auto limite =
      static_cast<std::uint64_t>(4 * ancho * alto + static_cast<std::int64_t>(mosaicoMayor - 4 * 64 * 64) * mosaicos);
  if (comprimidos > limite + limite / 8 + 64 * 1024) {
    throw FallaVNC::protocolo("ZRLE de " + std::to_string(comprimidos) + " bytes");
  }
  if (!zrle_) zrle_ = std::make_unique<Inflador>();
  LectorInflado datos(lector_, *zrle_, ventana_, comprimidos, limite);
  for (auto my = y; my < y + alto; my += ladoDelMosaico) {
    const auto mh = std::min(ladoDelMosaico, y + alto - my);
    for (auto mx = x; mx < x + ancho; mx += ladoDelMosaico) {
      const auto mw = std::min(ladoDelMosaico, x + ancho - mx);
      std::size_t minimo = mosaicoMayor;
      for (;;) {
        const auto disponibles = co_await datos.pedir(minimo);
        CursorDeBytes cursor(disponibles);
        if (mosaicoZRLE(cursor, mx, my, mw, mh)) {
          datos.consumir(static_cast<std::size_t>(cursor.posicion() - disponibles.data()));
          break;
        }
        if (disponibles.size() < minimo && !datos.quedaMas()) throw FallaVNC::protocolo("ZRLE corto");
        // Only runs padded beyond any real need get here; painting the tile
        // again from the start is harmless.
        if (minimo >= mosaicoAbsurdo) throw FallaVNC::protocolo("mosaico ZRLE demasiado largo");
        minimo = std::max(minimo, disponibles.size()) * 2;
      }
    }
  }
  // Bytes after the last tile are dropped, but the stream must take them.
  co_await datos.terminar();
}

bool DecodificadorRFB::mosaicoZRLE(CursorDeBytes& d, std::int64_t x, std::int64_t y, std::int64_t ancho,
                                   std::int64_t alto) {
  if (!d.hay(1)) return false;
  const std::uint8_t sub = *d.tomar(1);
  const auto pixeles = ancho * alto;
  // Columns of the tile that lie inside the framebuffer.
  const auto visibles = std::clamp<std::int64_t>(ancho_ - x, 0, ancho);

  if (sub == 0) {  // raw CPIXELs
    const auto n = static_cast<std::size_t>(pixeles) * 3;
    if (!d.hay(n)) return false;
    const auto* p = d.tomar(n);
    for (std::int64_t f = 0; visibles > 0 && f < alto && y + f < alto_; ++f) {
      auto* destino = fila(y + f) + x;
      const auto* origen = p + static_cast<std::size_t>(f * ancho) * 3;
      for (std::int64_t c = 0; c < visibles; ++c) destino[c] = cpixel(origen + 3 * c);
    }
    return true;
  }
  if (sub == 1) {  // solid
    if (!d.hay(3)) return false;
    llenar(x, y, ancho, alto, cpixel(d.tomar(3)));
    return true;
  }
  std::array<std::uint32_t, 128> paleta;
  if (sub <= 16) {  // packed palette
    const std::size_t colores = sub;
    if (!leerPaleta(d, colores, paleta)) return false;
    const int bits = colores == 2 ? 1 : colores <= 4 ? 2 : 4;
    // An index beyond the palette paints black.
    for (std::size_t i = colores; i < (1u << bits); ++i) paleta[i] = 0xFF000000u;
    const auto bytesPorFila = static_cast<std::size_t>((ancho * bits + 7) / 8);
    const auto n = bytesPorFila * static_cast<std::size_t>(alto);
    if (!d.hay(n)) return false;
    const auto* p = d.tomar(n);
    const unsigned mascara = (1u << bits) - 1;
    for (std::int64_t f = 0; visibles > 0 && f < alto && y + f < alto_; ++f) {
      auto* destino = fila(y + f) + x;
      const auto* origen = p + static_cast<std::size_t>(f) * bytesPorFila;
      for (std::int64_t c = 0; c < visibles; ++c) {
        const auto bit = c * bits;
        const unsigned indice = (origen[bit / 8] >> (8 - bits - bit % 8)) & mascara;
        destino[c] = paleta[indice];
      }
    }
    return true;
  }
  if (sub < 128 || sub == 129) throw FallaVNC::protocolo("mosaico ZRLE " + std::to_string(sub));

  // Run-length: plain (128) or with a palette (130 to 255). A run is cut
  // at the end of the tile.
  const std::size_t colores = sub == 128 ? 0 : sub - 128u;
  if (colores > 0 && !leerPaleta(d, colores, paleta)) return false;
  // The position walks the tile row by row; runs are mostly short, so
  // each is written without dividing.
  std::int64_t f = 0, c = 0;
  std::uint32_t* destino = visibles > 0 && y < alto_ ? fila(y) + x : nullptr;
  for (std::int64_t k = 0; k < pixeles;) {
    std::uint32_t color;
    std::int64_t largo = 1;
    if (colores == 0) {
      if (!d.hay(3)) return false;
      color = cpixel(d.tomar(3));
      if (!longitudDeTramo(d, largo)) return false;
    } else {
      if (!d.hay(1)) return false;
      const std::uint8_t b = *d.tomar(1);
      color = paleta[std::min<std::size_t>(b & 127u, colores - 1)];
      if ((b & 128) && !longitudDeTramo(d, largo)) return false;
    }
    largo = std::min(largo, pixeles - k);
    k += largo;
    while (largo > 0) {
      const auto tramo = std::min(largo, ancho - c);
      if (destino && c < visibles) rellenar(destino + c, std::min(c + tramo, visibles) - c, color);
      c += tramo;
      largo -= tramo;
      if (c == ancho) {
        c = 0;
        ++f;
        destino = destino && y + f < alto_ ? destino + ancho_ : nullptr;
      }
    }
  }
  return true;
}

}  // namespace zv
