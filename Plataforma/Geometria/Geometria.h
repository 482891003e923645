#pragma once
// CoreGraphics' geometry: points and rectangles in global display
// coordinates (points, origin at the top left of the main display, y
// downwards), 64-bit floats. Plain values, any thread.

#include <algorithm>
#include <cmath>

namespace zv::plataforma {

struct Punto {
  double x = 0, y = 0;
  bool operator==(const Punto&) const = default;
};

struct Tamano {
  double ancho = 0, alto = 0;
  bool operator==(const Tamano&) const = default;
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
  Punto origen() const { return {x, y}; }

  // CGRectIntersectsRect: the two share some area; rectangles that only
  // touch, and those of zero width or height, do not intersect.
  bool intersecta(const Rectangulo& otro) const {
    return std::max(minX(), otro.minX()) < std::min(maxX(), otro.maxX()) &&
           std::max(minY(), otro.minY()) < std::min(maxY(), otro.maxY());
  }
  // CGRectContainsPoint: the left and top edges are inside, the right and
  // bottom ones are not.
  bool contiene(Punto p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

  bool operator==(const Rectangulo&) const = default;
};

}  // namespace zv::plataforma
