#pragma once
// CoreGraphics' geometry: points and rectangles in global display
// coordinates (points, origin at the top left of the main display, y
// downwards), 64-bit floats. Plain values, any thread.

#include <cmath>

namespace zv::plataforma {

struct Punto {
  double x = 0, y = 0;
  bool operator==(const Punto&) const = default;
};

struct Rectangulo {
  double x = 0, y = 0;  // the origin: the top-left corner
  double ancho = 0, alto = 0;

  double minX() const { return ancho < 0 ? x + ancho : x; }
  double minY() const { return alto < 0 ? y + alto : y; }
  double maxX() const { return ancho < 0 ? x : x + ancho; }
  double maxY() const { return alto < 0 ? y : y + alto; }
  double anchoAbsoluto() const { return std::fabs(ancho); }
  double altoAbsoluto() const { return std::fabs(alto); }

  bool operator==(const Rectangulo&) const = default;
};

}  // namespace zv::plataforma
