/*
 * Turns the rectangles of an RFB update into 32-bit pixels in pixeles_, and cursor shapes into a
 * PNG. leerRectangulo picks a decoder by encoding number, and each decoder awaits its bytes from
 * lector_, then copies rows or fills spans through fila. Consumption follows the rectangle's own
 * size, so clipping never shifts where the next rectangle starts. The size set by redimensionar is
 * what the drawing code clips against; until it has run the framebuffer is 0 × 0, and pixel data
 * is read and dropped.
 */
#include "Nucleo/VNC/DecodificadorRFB.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "Nucleo/VNC/SaludoRFB.h"
#include "Plataforma/Imagenes/PNG.h"

namespace zv {

using plataforma::Asincrono;

// Pixels are handled as 32-bit values whose bytes lie in memory as blue,
// green, red, fourth byte: the pixel format the client asks for.
static_assert(std::endian::native == std::endian::little);

namespace {

// Built by shifts because a pixel may start at any address, as in Hextile's 6-byte records. Bytes
// 10 20 30 40 (hex) give 0x40302010, the same value a memcpy of a raw row leaves in the
// framebuffer.
std::uint32_t pixelLE(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

void DecodificadorRFB::redimensionar(std::int64_t ancho, std::int64_t alto) {
  if (ancho < 0 || alto < 0 || ancho > ladoMaximo_ || alto > ladoMaximo_) {
    throw FallaVNC::protocolo("pantalla demasiado grande: " + std::to_string(ancho) + " × " + std::to_string(alto));
  }
  // The old framebuffer goes before the new one is made: at the largest
  // sides each is a GiB, and a server may change the size at every update.
  std::pmr::vector<std::uint32_t>(pixeles_.get_allocator()).swap(pixeles_);
  // Zeroed before the allocation so that, if resize throws, the sides still agree with the empty
  // vector and later drawing is clipped away.
  ancho_ = 0;
  alto_ = 0;
  try {
    // The product is formed in 64 bits. resize on the emptied vector sets every pixel to zero.
    pixeles_.resize(static_cast<std::size_t>(ancho * alto));
  } catch (const std::bad_alloc&) {
    throw FallaVNC::protocolo("sin memoria para una pantalla de " + std::to_string(ancho) + " × " +
                              std::to_string(alto));
  }
  ancho_ = static_cast<std::int32_t>(ancho);
  alto_ = static_cast<std::int32_t>(alto);
}

void DecodificadorRFB::llenar(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto,
                              std::uint32_t color) noexcept {
  // Clips on the right and at the bottom only, so x and y must not be negative. On a framebuffer
  // 100 wide, x = 90 with ancho = 16 gives x1 = 100, and 10 pixels are filled per row. A rectangle
  // wholly below leaves y1 at or under y, and the loop does not run.
  const auto x1 = std::min<std::int64_t>(x + ancho, ancho_);
  const auto y1 = std::min<std::int64_t>(y + alto, alto_);
  if (x >= x1) return;
  for (auto f = y; f < y1; ++f) rellenar(fila(f) + x, x1 - x, color);
}

Asincrono<bool> DecodificadorRFB::leerRectangulo(std::int32_t codificacion, std::int64_t x, std::int64_t y,
                                                 std::int64_t ancho, std::int64_t alto) {
  switch (codificacion) {
    case 0:
      co_await leerCrudo(x, y, ancho, alto);
      co_return true;
    case 1:
      co_await copiarRectangulo(x, y, ancho, alto);
      co_return true;
    case 5:
      co_await leerHextile(x, y, ancho, alto);
      co_return true;
    case 7:
      co_await leerTight(x, y, ancho, alto);
      co_return true;
    case 16:
      co_await leerZRLE(x, y, ancho, alto);
      co_return true;
    default:
      co_return false;
  }
}

// ---- Raw ------------------------------------------------------------------

Asincrono<void> DecodificadorRFB::leerCrudo(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto) {
  if (ancho <= 0 || alto <= 0) co_return;
  // A rectangle that sticks out on the right is dropped whole; one that
  // sticks out at the bottom loses only the rows below the framebuffer.
  const bool cabe = x + ancho <= ancho_;
  const auto bytesPorFila = static_cast<std::size_t>(ancho) * 4;
  // Read in steps of whole rows, so a huge rectangle never asks for more
  // than a step of memory.
  const auto filasPorPaso = static_cast<std::int64_t>(std::max<std::size_t>(1, LectorRFB::pasoMaximo / bytesPorFila));
  for (std::int64_t r = 0; r < alto;) {
    const auto filas = std::min(filasPorPaso, alto - r);
    // Read before cabe is looked at: a dropped rectangle must still be consumed for the reader to
    // stand at the next one.
    const auto datos = co_await lector_.leer(static_cast<std::size_t>(filas) * bytesPorFila);
    if (cabe) {
      for (std::int64_t i = 0; i < filas && y + r + i < alto_; ++i) {
        // The four bytes are stored as sent. Unlike in the Hextile fills, the fourth is not forced
        // to 255.
        std::memcpy(fila(y + r + i) + x, datos.data() + static_cast<std::size_t>(i) * bytesPorFila, bytesPorFila);
      }
    }
    r += filas;
  }
}

// ---- CopyRect -------------------------------------------------------------

Asincrono<void> DecodificadorRFB::copiarRectangulo(std::int64_t x, std::int64_t y, std::int64_t ancho,
                                                   std::int64_t alto) {
  // The source position is taken before any early return, since these 4 bytes are present even for
  // an empty rectangle.
  const auto origen = co_await lector_.leer(4);
  const std::int64_t ox = entero16(origen, 0);
  const std::int64_t oy = entero16(origen, 2);
  if (ancho <= 0 || alto <= 0) co_return;
  // Source and target must both fit whole; there is no partial copy as in leerCrudo.
  if (ox + ancho > ancho_ || oy + alto > alto_ || x + ancho > ancho_ || y + alto > alto_) co_return;
  const auto bytes = static_cast<std::size_t>(ancho) * 4;
  // Bottom-up when the source lies above, so no row is read after it was
  // overwritten.
  if (oy < y) {
    // With oy = 0, y = 1 and three rows, row 2 goes to 3, then 1 to 2, then 0 to 1. When oy equals
    // y the two spans can overlap within a row, which is why memmove is used.
    for (auto r = alto - 1; r >= 0; --r) std::memmove(fila(y + r) + x, fila(oy + r) + ox, bytes);
  } else {
    for (std::int64_t r = 0; r < alto; ++r) std::memmove(fila(y + r) + x, fila(oy + r) + ox, bytes);
  }
}

// ---- Hextile --------------------------------------------------------------

Asincrono<void> DecodificadorRFB::leerHextile(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto) {
  enum : std::uint8_t { crudo = 1, conFondo = 2, conFrente = 4, conSubrectangulos = 8, subrectangulosDeColor = 16 };
  // Declared outside the loops because a tile that omits a colour reuses the last one sent in this
  // rectangle.
  std::uint32_t fondo = 0;
  std::uint32_t frente = 0;
  for (auto my = y; my < y + alto; my += 16) {
    // Tiles at the right and bottom edges are cut short: a width of 40 gives tiles of 16, 16 and
    // 8.
    const auto mh = std::min<std::int64_t>(16, y + alto - my);
    for (auto mx = x; mx < x + ancho; mx += 16) {
      const auto mw = std::min<std::int64_t>(16, x + ancho - mx);
      const std::uint8_t mascara = co_await lector_.leer8();
      // The raw bit overrides the others: the rest of the tile is plain pixels, and fondo and
      // frente stay as they were.
      if (mascara & crudo) {
        co_await leerCrudo(mx, my, mw, mh);
        continue;
      }
      const std::size_t colores = (mascara & conFondo ? 4 : 0) + (mascara & conFrente ? 4 : 0);
      if (colores > 0) {
        const auto c = co_await lector_.leer(colores);
        if (mascara & conFondo) fondo = pixelLE(c.data());
        // The foreground comes last, so it sits at offset 4 when both colours were sent and at 0
        // when it came alone.
        if (mascara & conFrente) frente = pixelLE(c.data() + colores - 4);
      }
      llenar(mx, my, mw, mh, fondo | opaco);
      if (!(mascara & conSubrectangulos)) continue;
      const std::size_t cuantos = co_await lector_.leer8();
      const bool deColor = mascara & subrectangulosDeColor;
      const std::size_t tamano = deColor ? 6 : 2;
      // The count is one byte, so this read is at most 255 × 6 = 1530 bytes.
      const auto datos = co_await lector_.leer(cuantos * tamano);
      for (std::size_t i = 0; i < cuantos; ++i) {
        const auto* s = datos.data() + i * tamano;
        const std::uint32_t color = deColor ? pixelLE(s) : frente;
        // Position and size are the last two bytes of both record forms. xy = 0x35 and wh = 0x21
        // mean 3 right, 5 down, 3 wide and 2 high; sizes are stored less one.
        const std::uint8_t xy = s[tamano - 2];
        const std::uint8_t wh = s[tamano - 1];
        // Clipped to the framebuffer only, as drawn, not to the tile.
        llenar(mx + (xy >> 4), my + (xy & 15), (wh >> 4) + 1, (wh & 15) + 1, color | opaco);
      }
    }
  }
}

// ---- Cursor ---------------------------------------------------------------

Asincrono<std::optional<std::vector<std::uint8_t>>> DecodificadorRFB::leerCursor(std::int64_t ancho,
                                                                                 std::int64_t alto) {
  if (ancho <= 0 || alto <= 0) co_return std::nullopt;
  const auto bytesDePixeles = static_cast<std::uint64_t>(ancho) * static_cast<std::uint64_t>(alto) * 4;
  // Mask rows are padded to whole bytes: a width of 10 takes 2.
  const auto bytesPorFilaDeMascara = static_cast<std::size_t>((ancho + 7) / 8);
  const auto bytesDeMascara = bytesPorFilaDeMascara * static_cast<std::uint64_t>(alto);
  // Within the limit, one read holds at most 4 MiB of pixels and 128 KiB of mask.
  if (ancho > ladoMaximoDelCursor || alto > ladoMaximoDelCursor) {
    co_await lector_.descartar(bytesDePixeles + bytesDeMascara);
    co_return std::nullopt;
  }
  const auto datos = co_await lector_.leer(static_cast<std::size_t>(bytesDePixeles + bytesDeMascara));
  const auto* pixeles = datos.data();
  const auto* mascara = datos.data() + bytesDePixeles;
  // Starts at zero, so pixels skipped by the mask stay fully transparent.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(bytesDePixeles), 0);
  for (std::int64_t f = 0; f < alto; ++f) {
    for (std::int64_t c = 0; c < ancho; ++c) {
      // The leftmost pixel is the highest bit: column 9 is tested with 0x40 in the row's second
      // byte.
      if (!(mascara[static_cast<std::size_t>(f) * bytesPorFilaDeMascara + static_cast<std::size_t>(c / 8)] &
            (0x80 >> (c % 8)))) {
        continue;
      }
      const auto i = static_cast<std::size_t>(f * ancho + c) * 4;
      // Red and blue trade places, as the pixels arrive blue first.
      rgba[i] = pixeles[i + 2];
      rgba[i + 1] = pixeles[i + 1];
      rgba[i + 2] = pixeles[i];
      rgba[i + 3] = 255;
    }
  }
  co_return plataforma::codificarPNG(rgba.data(), static_cast<std::uint32_t>(ancho), static_cast<std::uint32_t>(alto),
                                     static_cast<std::size_t>(ancho) * 4);
}

}  // namespace zv
