#pragma once
// Points, sizes and rectangles in points (CGPoint, CGSize, CGRect), with the
// few rectangle rules the system relies on. Plain values, any thread.

#include <algorithm>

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
  Punto origen;
  Tamano tamano;

  Rectangulo() = default;
  Rectangulo(Punto o, Tamano t) : origen(o), tamano(t) {}
  Rectangulo(double x, double y, double ancho, double alto) : origen{x, y}, tamano{ancho, alto} {}

  // The same rectangle with a non-negative width and height.
  Rectangulo estandarizado() const {
    Rectangulo r = *this;
    if (r.tamano.ancho < 0) {
      r.origen.x += r.tamano.ancho;
      r.tamano.ancho = -r.tamano.ancho;
    }
    if (r.tamano.alto < 0) {
      r.origen.y += r.tamano.alto;
      r.tamano.alto = -r.tamano.alto;
    }
    return r;
  }
  double minX() const { return estandarizado().origen.x; }
  double minY() const { return estandarizado().origen.y; }
  double maxX() const {
    auto r = estandarizado();
    return r.origen.x + r.tamano.ancho;
  }
  double maxY() const {
    auto r = estandarizado();
    return r.origen.y + r.tamano.alto;
  }
  double ancho() const { return estandarizado().tamano.ancho; }
  double alto() const { return estandarizado().tamano.alto; }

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
