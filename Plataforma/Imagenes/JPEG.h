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

// Decodes a JPEG of exactly `ancho` × `alto` pixels into `alto` rows of
// 4-byte pixels (blue, green, red, a fourth byte) `bytesPorFila` apart.
// False for a picture of another size, without touching `destino`, and for
// a fatal decoding error, after which rows already decoded stay written. A
// damaged picture that the decoder can still finish (a warning) is painted.
bool decodificarJPEG(std::span<const std::uint8_t> bytes, std::uint8_t* destino, std::uint32_t ancho,
                     std::uint32_t alto, std::size_t bytesPorFila);

// Encodes `alto` rows of 4-byte pixels (blue, green, red, ignored) at a
// quality of 1 to 100, with 4:2:0 chroma subsampling.
std::optional<std::vector<std::uint8_t>> codificarJPEG(const std::uint8_t* pixeles, std::uint32_t ancho,
                                                       std::uint32_t alto, std::size_t bytesPorFila, int calidad);

}  // namespace zv::plataforma
