#pragma once
// A rectangle of a test picture, in pixels.

namespace zv::pruebas {

struct Rectangulo {
  int x = 0, y = 0, ancho = 0, alto = 0;
  bool contiene(int px, int py) const { return px >= x && py >= y && px < x + ancho && py < y + alto; }
};

}  // namespace zv::pruebas
