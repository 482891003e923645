#pragma once
// CoreGraphics' geometry: points, sizes and rectangles in global display
// coordinates (points, origin at the top left of the main display, y
// downwards), 64-bit floats (CGPoint, CGSize, CGRect), with the debug text
// form the system writes in log lines. Plain values, any thread.

#include <algorithm>
#include <cmath>
#include <string>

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
  Tamano tamano() const { return {ancho, alto}; }
  bool vacio() const { return !(ancho > 0) || !(alto > 0); }

  // The common part, empty (all zero) when they do not overlap.
  Rectangulo interseccion(const Rectangulo& o) const {
    const double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  // The smallest rectangle holding both; an empty one adds nothing.
  Rectangulo unidoCon(const Rectangulo& o) const {
    if (vacio()) return o;
    if (o.vacio()) return *this;
    const double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
  }
  Rectangulo desplazado(double dx, double dy) const { return {x + dx, y + dy, ancho, alto}; }

  // CGRectIntersectsRect: the two share some area; rectangles that only
  // touch, and those of zero width or height, do not intersect.
  bool intersecta(const Rectangulo& otro) const {
    return std::max(minX(), otro.minX()) < std::min(maxX(), otro.maxX()) &&
           std::max(minY(), otro.minY()) < std::min(maxY(), otro.maxY());
  }
  // CGRectContainsPoint: the left and top edges are inside, the right and
  // bottom ones are not.
  bool contiene(Punto p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

  // CGRectEqualToRect for rectangles of non-negative size.
  bool operator==(const Rectangulo&) const = default;

  // The debug form: "(x, y, width, height)", each a decimal number with a
  // fraction, as "(0.0, 0.0, 1512.0, 982.0)".
  std::string texto() const;
};

// A number as the system's debug form writes a CGFloat: the shortest text
// that reads back as the same value, with ".0" when it is whole.
std::string textoDecimal(double valor);

}  // namespace zv::plataforma
