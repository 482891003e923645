#pragma once
// PNG images (ImageIO's PNG destination and source) on libpng. Thread-safe:
// every call has its own libpng state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zv::plataforma {

// 8-bit RGBA pixels, rows packed, straight (not premultiplied) alpha.
struct ImagenRGBA {
  std::uint32_t ancho = 0;
  std::uint32_t alto = 0;
  std::vector<std::uint8_t> pixeles;  // ancho * alto * 4
  bool operator==(const ImagenRGBA&) const = default;
};

enum class OrdenDeCanales { rgba, bgra };

// Encodes `alto` rows of `ancho` 4-byte pixels `bytesPorFila` apart. Absent
// for an empty or inconsistent picture, or when libpng fails.
std::optional<std::vector<std::uint8_t>> codificarPNG(const std::uint8_t* pixeles, std::uint32_t ancho,
                                                       std::uint32_t alto, std::size_t bytesPorFila,
                                                       OrdenDeCanales orden = OrdenDeCanales::rgba);
std::optional<std::vector<std::uint8_t>> codificarPNG(const ImagenRGBA& imagen);

// Decodes any PNG into RGBA. A picture wider or higher than `ladoMaximo` is
// refused from its header, before any pixel memory is taken.
std::optional<ImagenRGBA> decodificarPNG(std::span<const std::uint8_t> bytes, std::uint32_t ladoMaximo = 16384);

}  // namespace zv::plataforma
