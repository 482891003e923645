#pragma once
// JPEG images (ImageIO's JPEG source and destination) on libjpeg-turbo's
// TurboJPEG interface, which reports errors instead of ending the process.
// Thread-safe: each thread has its own decompressor and compressor.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zv::plataforma {

struct TamanoDeImagen {
  std::uint32_t ancho = 0;
  std::uint32_t alto = 0;
  bool operator==(const TamanoDeImagen&) const = default;
};

// The picture's size from its header, without decoding any pixel.
std::optional<TamanoDeImagen> tamanoDeJPEG(std::span<const std::uint8_t> bytes);

// Draws a JPEG into `alto` rows of `ancho` 4-byte pixels (blue, green, red,
// a fourth byte) `bytesPorFila` apart, filling them, as drawing an image
// into a rectangle of a bitmap context does: a picture of that size is
// decoded in place; one of another size is decoded into a picture of its
// own and scaled into the rectangle. That picture may have at most
// `maximoDePixeles` pixels; a larger one, as its header says, is refused
// before anything is allocated for it. False, without touching `destino`,
// for a refused picture or bytes that are no JPEG, and for a fatal
// decoding error, after which rows already decoded in place stay written.
// A damaged picture that the decoder can still finish (a warning) is drawn.
bool dibujarJPEG(std::span<const std::uint8_t> bytes, std::uint8_t* destino, std::uint32_t ancho, std::uint32_t alto,
                 std::size_t bytesPorFila, std::uint64_t maximoDePixeles);

// Encodes `alto` rows of 4-byte pixels (blue, green, red, ignored) at a
// quality of 1 to 100, with 4:2:0 chroma subsampling.
std::optional<std::vector<std::uint8_t>> codificarJPEG(const std::uint8_t* pixeles, std::uint32_t ancho,
                                                       std::uint32_t alto, std::size_t bytesPorFila, int calidad);

}  // namespace zv::plataforma
