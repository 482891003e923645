#pragma once
// CoreGraphics geometry: points, sizes and rectangles in display points
// (CGPoint, CGSize, CGRect), with the debug text form the system writes in
// log lines. Plain values, any thread.

#include <algorithm>
#include <string>

namespace zv::plataforma {

struct Punto {
  double x = 0;
  double y = 0;
  bool operator==(const Punto&) const = default;
};

struct Tamano {
  double ancho = 0;
  double alto = 0;
  bool operator==(const Tamano&) const = default;
};

// Origin at the top left; y grows downwards, as in global display space.
struct Rectangulo {
  double x = 0;
  double y = 0;
  double ancho = 0;
  double alto = 0;

  // CGRectEqualToRect for rectangles of non-negative size.
  bool operator==(const Rectangulo&) const = default;

  double minX() const noexcept { return x; }
  double minY() const noexcept { return y; }
  double maxX() const noexcept { return x + ancho; }
  double maxY() const noexcept { return y + alto; }
  Punto origen() const noexcept { return {x, y}; }
  Tamano tamano() const noexcept { return {ancho, alto}; }
  bool vacio() const noexcept { return !(ancho > 0) || !(alto > 0); }

  // The common part, empty (all zero) when they do not overlap.
  Rectangulo interseccion(const Rectangulo& o) const noexcept {
    const double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  // The smallest rectangle holding both; an empty one adds nothing.
  Rectangulo unidoCon(const Rectangulo& o) const noexcept {
    if (vacio()) return o;
    if (o.vacio()) return *this;
    const double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
  }
  Rectangulo desplazado(double dx, double dy) const noexcept { return {x + dx, y + dy, ancho, alto}; }

  // The debug form: "(x, y, width, height)", each a decimal number with a
  // fraction, as "(0.0, 0.0, 1512.0, 982.0)".
  std::string texto() const;
};

// A number as the system's debug form writes a CGFloat: the shortest text
// that reads back as the same value, with ".0" when it is whole.
std::string textoDecimal(double valor);

}  // namespace zv::plataforma
