/*
 * Makes, reads and draws the picture of each simulated display. A call first copies what it needs
 * from the machine under its lock (vistaDe), then works on the picture under the picture's own
 * lock, so slow drawing does not hold up the machine. asegurar creates the picture on first use,
 * and readers share it while drawing takes it alone. After drawing, the picture is unlocked before
 * observers are told of the change.
 */
#include "Plataforma/Pantallas/ContenidoDePantallas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Plataforma/Pantallas/MaquinaDePantallas.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {
namespace {

// A snapshot of the display. The shared pointer keeps the picture alive if the display changes
// mode or goes away once the machine's lock is released.
struct Vista {
  std::shared_ptr<detalle::ImagenDePantalla> imagen;
  std::int32_t ancho = 0;
  std::int32_t alto = 0;
  Rectangulo limites;
  double escala = 1;
};

std::optional<Vista> vistaDe(IdDePantalla id) {
  detalle::Acceso a;
  const auto* p = a.m.buscar(id);
  if (!p || !p->enLinea) return std::nullopt;
  Vista v;
  v.imagen = p->imagen;
  v.ancho = static_cast<std::int32_t>(p->modo.anchoEnPixeles);
  v.alto = static_cast<std::int32_t>(p->modo.altoEnPixeles);
  v.limites = a.m.limites(*p);
  // Pixels per point: 3024 / 1512 gives 2. A mode of zero width gives 1 instead of dividing by
  // zero.
  v.escala = p->modo.ancho ? static_cast<double>(p->modo.anchoEnPixeles) / static_cast<double>(p->modo.ancho) : 1;
  return v;
}

std::uint32_t bgra(int r, int g, int b) {
  return 0xFF000000u | (std::uint32_t(r & 0xFF) << 16) | (std::uint32_t(g & 0xFF) << 8) | std::uint32_t(b & 0xFF);
}

// A plain desktop: a vertical gradient, a menu bar, a dock and one window.
// Whole rows at a time, so a 6-megapixel picture costs a few milliseconds.
void dibujarEscritorio(BuferDePixeles& b, std::uint32_t semilla) {
  const int w = b.ancho(), h = b.alto();
  // The seed only tints the red channel: seed 1 gives 37, so red is 67. The remainder keeps red
  // between 30 and 89, within a byte.
  const int tono = static_cast<int>(semilla * 37 % 60);
  for (int y = 0; y < h; ++y) {
    auto* fila = reinterpret_cast<std::uint32_t*>(b.direccion() + static_cast<std::size_t>(y) * b.bytesPorFila());
    std::fill_n(fila, w, bgra(30 + tono, 50 + 90 * y / h, 110 + 100 * y / h));
  }
  const double u = std::max(1.0, h / 982.0);  // about one point
  rellenar(b, {0, 0, double(w), std::round(24 * u)}, bgra(236, 236, 236));
  // For a height of 1964 u is 2, so the dock starts 140 pixels above the bottom and is 124 high,
  // leaving a gap of 16.
  rellenar(b, {w * 0.25, h - std::round(70 * u), w * 0.5, std::round(62 * u)}, bgra(200, 205, 215));
  rellenar(b, {w * 0.15, h * 0.2, w * 0.45, h * 0.45}, bgra(250, 250, 250));
  rellenar(b, {w * 0.15, h * 0.2, w * 0.45, std::round(28 * u)}, bgra(220, 220, 222));
}

// Makes the picture when it has none, or none of that size.
void asegurar(detalle::ImagenDePantalla& i, std::int32_t ancho, std::int32_t alto) {
  {
    std::shared_lock lectura(i.candado);
    if (i.pixeles && i.pixeles->ancho() == ancho && i.pixeles->alto() == alto) return;
  }
  std::unique_lock escritura(i.candado);
  // Checked again because another thread may have made the picture between the two locks; drawing
  // a second desktop would wipe what was drawn since.
  if (i.pixeles && i.pixeles->ancho() == ancho && i.pixeles->alto() == alto) return;
  auto nuevo = BuferDePixeles::crear(ancho, alto, formatoDePixel::bgra);
  if (!nuevo) return;
  dibujarEscritorio(*nuevo, i.semilla);
  i.pixeles = std::move(nuevo);
}

}  // namespace

void rellenar(BuferDePixeles& imagen, Rectangulo zona, std::uint32_t color) {
  const auto r = zona.interseccion({0, 0, double(imagen.ancho()), double(imagen.alto())});
  if (r.vacio()) return;
  // Rounds outwards, so a pixel the area only partly covers is painted whole: x from 0.5 to 2.5
  // fills columns 0, 1 and 2.
  const int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
  const int x1 = std::min(imagen.ancho(), static_cast<int>(std::ceil(r.maxX())));
  const int y1 = std::min(imagen.alto(), static_cast<int>(std::ceil(r.maxY())));
  for (int y = y0; y < y1; ++y) {
    auto* fila =
        reinterpret_cast<std::uint32_t*>(imagen.direccion() + static_cast<std::size_t>(y) * imagen.bytesPorFila());
    std::fill(fila + x0, fila + x1, color);
  }
}

std::optional<ContenidoDePantallas::Lectura> ContenidoDePantallas::leer(IdDePantalla id) {
  auto v = vistaDe(id);
  if (!v) return std::nullopt;
  asegurar(*v->imagen, v->ancho, v->alto);
  Lectura l;
  // Lectura declares imagen_ before bloqueo_, so on destruction the lock is released before the
  // picture that owns its mutex can go.
  l.imagen_ = v->imagen;
  l.bloqueo_ = std::shared_lock(v->imagen->candado);
  if (!v->imagen->pixeles) return std::nullopt;
  l.pixeles_ = v->imagen->pixeles;
  l.limites_ = v->limites;
  l.escala_ = v->escala;
  return l;
}

std::shared_ptr<BuferDePixeles> ContenidoDePantallas::copia(IdDePantalla id) {
  auto l = leer(id);
  if (!l) return nullptr;
  const auto& o = l->pixeles();
  auto c = BuferDePixeles::crear(o.ancho(), o.alto(), o.formato());
  // Row by row, since the two buffers need not have the same bytes per row. The reading stays
  // locked until the copy is done.
  for (int y = 0; y < o.alto(); ++y)
    std::memcpy(c->direccion() + static_cast<std::size_t>(y) * c->bytesPorFila(),
                o.direccion() + static_cast<std::size_t>(y) * o.bytesPorFila(), std::size_t(o.ancho()) * 4);
  return c;
}

bool ContenidoDePantallas::dibujar(IdDePantalla id, const std::function<void(BuferDePixeles&)>& f,
                                   std::optional<Rectangulo> zona) {
  auto v = vistaDe(id);
  if (!v) return false;
  asegurar(*v->imagen, v->ancho, v->alto);
  {
    std::unique_lock escritura(v->imagen->candado);
    if (!v->imagen->pixeles) return false;
    // Runs with the picture locked for writing, so f must not read or draw this same display
    // through this class: it would wait for itself.
    f(*v->imagen->pixeles);
  }
  // Sent after the lock is released, so an observer can read the new picture from inside its call.
  detalle::avisarContenido({{id, zona, false}});
  return true;
}

bool ContenidoDePantallas::pintar(IdDePantalla id, Rectangulo zona, std::uint32_t color) {
  return dibujar(
      id, [&](BuferDePixeles& b) { rellenar(b, zona, color); }, zona);
}

std::uint64_t ContenidoDePantallas::observar(Observador observador) {
  return detalle::agregarObservador(std::move(observador));
}

void ContenidoDePantallas::dejarDeObservar(std::uint64_t id) { detalle::quitarObservador(id); }

}  // namespace zv::plataforma
