#pragma once
// The framebuffer of an RFB connection and the decoders of the rectangles
// that write into it: Raw, CopyRect and Hextile, ZRLE, Tight (with JPEG),
// and the Cursor pseudo-encoding, which gives the pointer's shape as a PNG
// instead of painting.
//
// Every decoder reads exactly its rectangle's data from the connection's
// reader, whatever part of it lands outside the framebuffer, and writes
// nothing outside the framebuffer. No size a server sends is trusted for
// memory: large payloads are read and decoded in bounded steps, and
// compressed data may not inflate past what its rectangle can need. The
// zlib streams of ZRLE and Tight run on from one rectangle to the next.
// Used by the connection's task only, one rectangle at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

#include "Nucleo/VNC/Inflador.h"
#include "Nucleo/VNC/LectorRFB.h"
#include "Nucleo/VNC/SaludoRFB.h"
#include "Plataforma/Concurrencia/Asincrono.h"

namespace zv {

// Inflated bytes being decoded in memory, with a read position.
class CursorDeBytes {
 public:
  explicit CursorDeBytes(std::span<const std::uint8_t> bytes) : p_(bytes.data()), fin_(bytes.data() + bytes.size()) {}
  std::size_t quedan() const noexcept { return static_cast<std::size_t>(fin_ - p_); }
  bool hay(std::size_t n) const noexcept { return quedan() >= n; }
  // `n` bytes, consumed; only after hay(n).
  const std::uint8_t* tomar(std::size_t n) noexcept {
    const auto* r = p_;
    p_ += n;
    return r;
  }
  const std::uint8_t* posicion() const noexcept { return p_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* fin_;
};

// Writes `n` copies of a pixel, several at a time: fills are most of what
// a desktop's updates paint.
inline void rellenar(std::uint32_t* p, std::int64_t n, std::uint32_t color) noexcept {
  using Ocho = std::uint32_t __attribute__((vector_size(32)));
  std::int64_t i = 0;
  if (n >= 8) {
    const Ocho v = {color, color, color, color, color, color, color, color};
    for (; i + 8 <= n; i += 8) std::memcpy(p + i, &v, sizeof v);
  }
  for (; i < n; ++i) p[i] = color;
}

class DecodificadorRFB {
 public:
  // `ladoMaximo`: the largest framebuffer side taken (a fuzzer keeps it
  // small). `memoria`: where the framebuffer lives.
  explicit DecodificadorRFB(LectorRFB& lector, std::int64_t ladoMaximo = ladoMaximoRFB,
                            std::pmr::memory_resource* memoria = std::pmr::get_default_resource())
      : lector_(lector), ladoMaximo_(ladoMaximo), pixeles_(memoria) {}
  DecodificadorRFB(const DecodificadorRFB&) = delete;
  DecodificadorRFB& operator=(const DecodificadorRFB&) = delete;

  // A new zero-filled framebuffer (empty when a side is 0), made after the
  // old one is let go. A side above the largest taken fails with protocolo
  // and leaves the framebuffer as it was; memory that runs short fails with
  // protocolo and leaves it empty (0 × 0).
  void redimensionar(std::int64_t ancho, std::int64_t alto);
  std::int32_t ancho() const noexcept { return ancho_; }
  std::int32_t alto() const noexcept { return alto_; }
  // The framebuffer: rows top to bottom, `ancho` × 4 bytes each, every
  // pixel blue, green, red and a fourth byte.
  std::span<const std::uint8_t> imagen() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(pixeles_.data()), pixeles_.size() * 4};
  }
  // Tight JPEG rectangles met, painted or not.
  std::int64_t jpegs() const noexcept { return jpegs_; }

  // A rectangle of one of the pixel encodings (Raw 0, CopyRect 1, Hextile
  // 5, Tight 7, ZRLE 16), by its decoder; false, with nothing read, for any
  // other encoding.
  plataforma::Asincrono<bool> leerRectangulo(std::int32_t codificacion, std::int64_t x, std::int64_t y,
                                             std::int64_t ancho, std::int64_t alto);

  // The decoders, with the rectangle's header fields. Each throws FallaVNC:
  // red when the connection fails mid-rectangle, protocolo for data that
  // breaks the encoding.
  plataforma::Asincrono<void> leerCrudo(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto);
  plataforma::Asincrono<void> copiarRectangulo(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto);
  plataforma::Asincrono<void> leerHextile(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto);
  plataforma::Asincrono<void> leerZRLE(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto);
  plataforma::Asincrono<void> leerTight(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto);
  // The pointer's shape as a PNG with transparency, or nothing for an
  // empty cursor, one too large to be a pointer (its data is skipped) or a
  // failed encoding. The framebuffer is not touched.
  plataforma::Asincrono<std::optional<std::vector<std::uint8_t>>> leerCursor(std::int64_t ancho, std::int64_t alto);

  // One ZRLE tile from inflated bytes. False when the bytes end before the
  // tile does (nothing of the cursor is then to be taken as used); throws
  // protocolo for a subencoding that does not exist.
  bool mosaicoZRLE(CursorDeBytes& datos, std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto);

  // Writes one colour (bytes 0 to 2 of the value, then 255) when the pixel
  // lies inside the framebuffer.
  void ponerPixel(std::int64_t x, std::int64_t y, std::uint32_t color) noexcept {
    if (x >= 0 && y >= 0 && x < ancho_ && y < alto_) pixeles_[static_cast<std::size_t>(y * ancho_ + x)] = color | opaco;
  }

  // The largest cursor side taken; larger ones are skipped.
  static constexpr std::int64_t ladoMaximoDelCursor = 1024;

 private:
  static constexpr std::uint32_t opaco = 0xFF000000u;

  // Fills the part of the rectangle that lies inside the framebuffer.
  void llenar(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto, std::uint32_t color) noexcept;
  std::uint32_t* fila(std::int64_t y) noexcept { return pixeles_.data() + static_cast<std::size_t>(y * ancho_); }

  plataforma::Asincrono<std::uint32_t> longitudCompacta();
  plataforma::Asincrono<void> leerJPEG(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto);

  // Tight's basic compression, once the filter is known.
  enum class FiltroTight { copia, paleta, gradiente };
  struct FormaTight {
    FiltroTight filtro = FiltroTight::copia;
    std::vector<std::uint32_t> paleta;
    std::size_t bytesPorFila = 0;
  };
  // Paints `filas` rows of pixel data from row `primera` of the rectangle.
  void pintarTight(const FormaTight& forma, const std::uint8_t* datos, std::int64_t x, std::int64_t y,
                   std::int64_t ancho, std::int64_t primera, std::int64_t filas);

  LectorRFB& lector_;
  const std::int64_t ladoMaximo_;
  std::int32_t ancho_ = 0;
  std::int32_t alto_ = 0;
  std::pmr::vector<std::uint32_t> pixeles_;
  std::unique_ptr<Inflador> zrle_;
  std::array<std::unique_ptr<Inflador>, 4> tight_;
  std::int64_t jpegs_ = 0;
  std::vector<std::uint8_t> ventana_;            // inflated bytes not yet decoded
  std::vector<std::uint8_t> anteriorGradiente_;  // the gradient filter's row above
};

}  // namespace zv
