#pragma once
// NSBitmapImageRep: a picture to draw into, 8 bits a sample, RGBA with
// premultiplied alpha as a graphics context leaves it, rows top first; and
// its PNG representation. One thread at a time.

#include <cstdint>
#include <optional>
#include <vector>

namespace zv::plataforma {

class MapaDeBits {
 public:
  // Fully transparent.
  MapaDeBits(std::uint32_t ancho, std::uint32_t alto);

  std::uint32_t ancho() const noexcept { return ancho_; }
  std::uint32_t alto() const noexcept { return alto_; }
  std::vector<std::uint8_t>& pixeles() noexcept { return pixeles_; }
  const std::vector<std::uint8_t>& pixeles() const noexcept { return pixeles_; }

  // representationUsingType:.png properties:[:]: absent when it cannot be
  // encoded (an empty picture).
  std::optional<std::vector<std::uint8_t>> representacionPNG() const;

 private:
  std::uint32_t ancho_, alto_;
  std::vector<std::uint8_t> pixeles_;
};

}  // namespace zv::plataforma
