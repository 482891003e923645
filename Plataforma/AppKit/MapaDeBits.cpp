/*
 * Allocates a zeroed RGBA buffer and encodes a copy of it as PNG, with colours divided back by
 * their alpha.
 */
#include "Plataforma/AppKit/MapaDeBits.h"

#include "Plataforma/Imagenes/PNG.h"

namespace zv::plataforma {

MapaDeBits::MapaDeBits(std::uint32_t ancho, std::uint32_t alto)
    : ancho_(ancho), alto_(alto), pixeles_(static_cast<std::size_t>(ancho) * alto * 4, 0) {}

std::optional<std::vector<std::uint8_t>> MapaDeBits::representacionPNG() const {
  // PNG keeps straight alpha.
  ImagenRGBA recta{ancho_, alto_, pixeles_};
  for (std::size_t i = 0; i + 3 < recta.pixeles.size(); i += 4) {
    const unsigned a = recta.pixeles[i + 3];
    if (a == 0 || a == 255) continue;
    // Rounded division: sample 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap holds
    // samples above their alpha at 255.
    for (int c = 0; c < 3; ++c)
      recta.pixeles[i + c] = static_cast<std::uint8_t>(std::min(255u, (recta.pixeles[i + c] * 255u + a / 2) / a));
  }
  return codificarPNG(recta);
}

}  // namespace zv::plataforma
