#include "Plataforma/Captura/ComposicionDePantalla.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {
namespace {

constexpr std::size_t historia = 16;
constexpr std::size_t zonasAntesDeUnir = 16;

// Whole pixels: x0, y0, x1, y1.
struct Caja {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool vacia() const { return x1 <= x0 || y1 <= y0; }
  Caja con(const Caja& o) const { return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)}; }
};

Caja cajaDe(const Rectangulo& r) {
  return {static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)), static_cast<int>(std::ceil(r.maxX())),
          static_cast<int>(std::ceil(r.maxY()))};
}

std::uint8_t* en(BuferDePixeles& b, int x, int y) {
  return b.direccion() + std::size_t(y) * b.bytesPorFila() + std::size_t(x) * 4;
}
const std::uint8_t* en(const BuferDePixeles& b, int x, int y) {
  return b.direccion() + std::size_t(y) * b.bytesPorFila() + std::size_t(x) * 4;
}

// The display's picture into one area of the frame.
void dibujarFondo(const BuferDePixeles& imagen, BuferDePixeles& destino, const Caja& c) {
  if (imagen.ancho() == destino.ancho() && imagen.alto() == destino.alto()) {
    libyuv::ARGBCopy(en(imagen, c.x0, c.y0), int(imagen.bytesPorFila()), en(destino, c.x0, c.y0),
                     int(destino.bytesPorFila()), c.x1 - c.x0, c.y1 - c.y0);
    return;
  }
  // Averaging boxes: the better picture when shrinking, and here the faster.
  libyuv::ARGBScaleClip(imagen.direccion(), int(imagen.bytesPorFila()), imagen.ancho(), imagen.alto(),
                        destino.direccion(), int(destino.bytesPorFila()), destino.ancho(), destino.alto(), c.x0,
                        c.y0, c.x1 - c.x0, c.y1 - c.y0, libyuv::kFilterBox);
}

// One window into one area of the frame.
void dibujarVentana(const VentanaEnPantalla& v, const Rectangulo& limites, BuferDePixeles& destino, const Caja& c) {
  const double ex = destino.ancho() / limites.ancho, ey = destino.alto() / limites.alto;
  // Where the whole window lands in the frame, and the part to draw.
  const Rectangulo lugar{(v.marco.x - limites.x) * ex, (v.marco.y - limites.y) * ey, v.marco.ancho * ex,
                         v.marco.alto * ey};
  const Caja parte = Caja{static_cast<int>(std::lround(lugar.x)), static_cast<int>(std::lround(lugar.y)),
                          static_cast<int>(std::lround(lugar.maxX())), static_cast<int>(std::lround(lugar.maxY()))}
                         .con(c);
  if (parte.vacia() || lugar.vacio()) return;
  if (!v.pixeles || v.pixeles->formato() != formatoDePixel::bgra) {
    rellenar(destino, {double(parte.x0), double(parte.y0), double(parte.x1 - parte.x0), double(parte.y1 - parte.y0)},
             v.color);
    return;
  }
  const auto& p = *v.pixeles;
  const double px = p.ancho() / lugar.ancho, py = p.alto() / lugar.alto;
  const int sx0 = std::clamp(static_cast<int>(std::floor((parte.x0 - lugar.x) * px)), 0, p.ancho());
  const int sy0 = std::clamp(static_cast<int>(std::floor((parte.y0 - lugar.y) * py)), 0, p.alto());
  const int sx1 = std::clamp(static_cast<int>(std::ceil((parte.x1 - lugar.x) * px)), 0, p.ancho());
  const int sy1 = std::clamp(static_cast<int>(std::ceil((parte.y1 - lugar.y) * py)), 0, p.alto());
  if (sx1 <= sx0 || sy1 <= sy0) return;
  const int w = parte.x1 - parte.x0, h = parte.y1 - parte.y0;
  if (sx1 - sx0 == w && sy1 - sy0 == h)
    libyuv::ARGBCopy(en(p, sx0, sy0), int(p.bytesPorFila()), en(destino, parte.x0, parte.y0),
                     int(destino.bytesPorFila()), w, h);
  else
    libyuv::ARGBScale(en(p, sx0, sy0), int(p.bytesPorFila()), sx1 - sx0, sy1 - sy0, en(destino, parte.x0, parte.y0),
                      int(destino.bytesPorFila()), w, h, libyuv::kFilterBilinear);
}

// The display and its windows into the areas `cajas` of a BGRA frame.
void dibujar(const ContenidoDePantallas::Lectura& lectura, const std::vector<VentanaEnPantalla>& ventanas,
             const std::vector<IdDeVentana>& excluidas, BuferDePixeles& destino, const std::vector<Caja>& cajas) {
  for (const auto& c : cajas) dibujarFondo(lectura.pixeles(), destino, c);
  if (lectura.limites().vacio()) return;
  for (auto it = ventanas.rbegin(); it != ventanas.rend(); ++it) {
    if (!it->enPantalla || std::find(excluidas.begin(), excluidas.end(), it->id) != excluidas.end()) continue;
    if (it->marco.interseccion(lectura.limites()).vacio()) continue;
    for (const auto& c : cajas) dibujarVentana(*it, lectura.limites(), destino, c);
  }
}

std::vector<Caja> cajasDe(const std::optional<std::vector<Rectangulo>>& zonas, const BuferDePixeles& b) {
  const Caja todo{0, 0, b.ancho(), b.alto()};
  if (!zonas) return {todo};
  std::vector<Caja> r;
  for (const auto& z : *zonas)
    if (auto c = cajaDe(z).con(todo); !c.vacia()) r.push_back(c);
  return r;
}

}  // namespace

bool ComposicionDePantalla::componer(const ContenidoDePantallas::Lectura& lectura,
                                     const std::vector<VentanaEnPantalla>& ventanas,
                                     const std::vector<IdDeVentana>& excluidas,
                                     const std::optional<std::vector<Rectangulo>>& cambios,
                                     const std::shared_ptr<BuferDePixeles>& destino) {
  const bool diez = destino->formato() == formatoDePixel::l10r;
  if (!diez && destino->formato() != formatoDePixel::bgra) return false;
  Zonas estos = cambios;
  const Clave clave{destino->ancho(), destino->alto(), destino->formato()};
  if (!(clave == clave_)) {
    clave_ = clave;
    historial_.clear();
    dibujados_.clear();
    estos.reset();
  }
  ++cuadro_;
  historial_.emplace_back(cuadro_, estos);
  while (historial_.size() > historia) historial_.pop_front();
  const Zonas atraso = atrasoDe(destino);

  if (!diez) {
    dibujar(lectura, ventanas, excluidas, *destino, cajasDe(atraso, *destino));
  } else {
    // The BGRA picture kept here is always whole; the buffer takes from it
    // what it lacks.
    if (!lienzo_ || lienzo_->ancho() != destino->ancho() || lienzo_->alto() != destino->alto()) {
      lienzo_ = BuferDePixeles::crear(destino->ancho(), destino->alto(), formatoDePixel::bgra);
      if (!lienzo_) return false;
      estos.reset();
    }
    dibujar(lectura, ventanas, excluidas, *lienzo_, cajasDe(estos, *lienzo_));
    for (const auto& c : cajasDe(atraso, *destino))
      libyuv::ARGBToAR30(en(*lienzo_, c.x0, c.y0), int(lienzo_->bytesPorFila()), en(*destino, c.x0, c.y0),
                         int(destino->bytesPorFila()), c.x1 - c.x0, c.y1 - c.y0);
  }
  anotar(destino);
  return true;
}

ComposicionDePantalla::Zonas ComposicionDePantalla::atrasoDe(const std::shared_ptr<BuferDePixeles>& b) const {
  std::optional<std::uint64_t> ultimo;
  for (const auto& [w, n] : dibujados_)
    if (!w.owner_before(b) && !b.owner_before(w)) ultimo = n;
  if (!ultimo || historial_.empty() || historial_.front().first > *ultimo + 1) return std::nullopt;
  std::vector<Rectangulo> zonas;
  for (const auto& [n, z] : historial_) {
    if (n <= *ultimo) continue;
    if (!z) return std::nullopt;
    zonas.insert(zonas.end(), z->begin(), z->end());
  }
  if (zonas.size() > zonasAntesDeUnir) {
    Rectangulo u;
    for (const auto& z : zonas) u = u.unidoCon(z);
    zonas = {u};
  }
  return zonas;
}

void ComposicionDePantalla::anotar(const std::shared_ptr<BuferDePixeles>& b) {
  std::erase_if(dibujados_, [&](const auto& e) { return e.first.expired() || (!e.first.owner_before(b) && !b.owner_before(e.first)); });
  dibujados_.emplace_back(b, cuadro_);
}

}  // namespace zv::plataforma
