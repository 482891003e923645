/*
 * Draws the arrow cursor pixel by pixel from a seven-point outline, and keeps which cursor the
 * simulated system shows and whether its class method exists. One mutex guards that state.
 * flecha() stays outside the mutex, because the state's first construction calls it while the lock
 * is already held.
 */
#include "Plataforma/AppKit/Cursor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace zv::plataforma {
namespace {

// The arrow's outline in points, from the top-left corner.
constexpr std::array<Punto, 7> contornoDeLaFlecha{
    Punto{4, 3}, Punto{4, 19}, Punto{8, 15}, Punto{11, 21}, Punto{13, 20}, Punto{10, 14}, Punto{15, 14}};

// Even-odd rule: counts the edges that a horizontal ray from the point to the right crosses, and
// an odd count means inside. From (6, 10) only the slanted edge is crossed, at x = 11, so the
// point is inside. The first comparison also skips horizontal edges, which would otherwise divide
// by zero.
bool dentro(double x, double y) {
  bool adentro = false;
  for (std::size_t i = 0, j = contornoDeLaFlecha.size() - 1; i < contornoDeLaFlecha.size(); j = i++) {
    const auto& a = contornoDeLaFlecha[i];
    const auto& b = contornoDeLaFlecha[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) adentro = !adentro;
  }
  return adentro;
}

double distanciaAlContorno(double x, double y) {
  double menor = INFINITY;
  for (std::size_t i = 0, j = contornoDeLaFlecha.size() - 1; i < contornoDeLaFlecha.size(); j = i++) {
    const auto& a = contornoDeLaFlecha[j];
    const auto& b = contornoDeLaFlecha[i];
    const double dx = b.x - a.x, dy = b.y - a.y;
    // The point's projection on the edge, clamped to its ends so that a point past an end is
    // measured to the corner. For (4, 1) and the left edge t is -0.125, becomes 0, and the
    // distance to (4, 3) is 2.
    const double t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    menor = std::min(menor, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
  }
  return menor;
}

// Black inside, a white rim one point wide, clear elsewhere.
ImagenRGBA flechaA(std::uint32_t escala) {
  const std::uint32_t ancho = 16 * escala, alto = 24 * escala;
  ImagenRGBA img{ancho, alto, std::vector<std::uint8_t>(static_cast<std::size_t>(ancho) * alto * 4, 0)};
  for (std::uint32_t fila = 0; fila < alto; ++fila) {
    for (std::uint32_t col = 0; col < ancho; ++col) {
      // Samples at the pixel's centre, converted to points, so one outline serves every scale: at
      // scale 2, column 9 is x = 4.75.
      const double x = (col + 0.5) / escala, y = (fila + 0.5) / escala;
      auto* p = &img.pixeles[(static_cast<std::size_t>(fila) * ancho + col) * 4];
      if (dentro(x, y)) {
        // The buffer starts at zero, so setting alpha alone gives opaque black.
        p[3] = 255;
      } else if (distanciaAlContorno(x, y) <= 1.0) {
        p[0] = p[1] = p[2] = p[3] = 255;
      }
    }
  }
  return img;
}

struct Estado {
  std::shared_ptr<const Cursor> actual = Cursor::flecha();
  bool metodoPresente = true;
};

std::mutex candado;
// Callers hold `candado` for as long as they use the reference.
Estado& estado() {
  static Estado e;
  return e;
}

}  // namespace

std::shared_ptr<const Cursor> Cursor::flecha() {
  static const auto flecha = std::make_shared<const Cursor>(
      std::make_shared<const Imagen>(Tamano{16, 24}, std::vector<ImagenRGBA>{flechaA(1), flechaA(2)}), Punto{4, 3});
  return flecha;
}

bool Cursor::claseRespondeA(std::string_view selector) {
  std::lock_guard bloqueo(candado);
  return selector == selectorDelCursorDelSistema && estado().metodoPresente;
}

std::shared_ptr<const Cursor> Cursor::cursorDelSistema() {
  std::lock_guard bloqueo(candado);
  return estado().metodoPresente ? estado().actual : nullptr;
}

void Cursor::reiniciar() {
  auto flechaInicial = flecha();
  std::lock_guard bloqueo(candado);
  estado() = Estado{std::move(flechaInicial), true};
}

void Cursor::mostrar(std::shared_ptr<const Cursor> cursor) {
  std::lock_guard bloqueo(candado);
  estado().actual = std::move(cursor);
}

void Cursor::fijarMetodoPresente(bool presente) {
  std::lock_guard bloqueo(candado);
  estado().metodoPresente = presente;
}

}  // namespace zv::plataforma
