#pragma once
// NSImage: a picture of a size in points with one or more bitmap
// representations of it, drawn into a bitmap at any size. Drawing picks the
// representation that best fits the target and scales it with the chosen
// interpolation (libswscale). Drawing is thread-safe; each drawing is
// counted, so that a test can tell a cached picture from a new one.

#include <atomic>
#include <cstdint>
#include <vector>

#include "Plataforma/AppKit/MapaDeBits.h"
#include "Plataforma/Geometria/Geometria.h"
#include "Plataforma/Imagenes/PNG.h"

namespace zv::plataforma {

// NSImageInterpolation.
enum class Interpolacion { ninguna, baja, media, alta };

class Imagen {
 public:
  // `representaciones` hold straight-alpha RGBA; none makes a picture that
  // draws nothing.
  Imagen(Tamano tamano, std::vector<ImagenRGBA> representaciones);

  const Tamano& tamano() const noexcept { return tamano_; }
  const std::vector<ImagenRGBA>& representaciones() const noexcept { return representaciones_; }

  // draw(in:) with source-over compositing at full opacity; `en` is in the
  // bitmap's pixels with the origin at its bottom-left corner, as AppKit
  // draws. False when there was nothing to draw.
  bool dibujar(MapaDeBits& destino, const Rectangulo& en, Interpolacion interpolacion) const;

  std::uint64_t vecesDibujada() const noexcept { return dibujos_.load(); }

  // TIFFRepresentation: the size and every representation's pixels in one
  // byte string, equal for equal pictures; empty without a representation.
  std::vector<std::uint8_t> representacionTIFF() const;

 private:
  Tamano tamano_;
  std::vector<ImagenRGBA> representaciones_;
  mutable std::atomic<std::uint64_t> dibujos_{0};
};

}  // namespace zv::plataforma
