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
  Caja con(const Caja& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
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

bool mismoTamano(const BuferDePixeles& a, const BuferDePixeles& b) {
  return a.ancho() == b.ancho() && a.alto() == b.alto();
}

// A BGRA colour as 'l10r': each component widened to ten bits.
std::uint32_t enDiezBits(std::uint32_t bgra) {
  auto c = [bgra](int desplazamiento) {
    const std::uint32_t v = (bgra >> desplazamiento) & 0xFF;
    return (v << 2) | (v >> 6);
  };
  return (3u << 30) | (c(16) << 20) | (c(8) << 10) | c(0);
}

// The display's picture into one area of the frame: scaled or copied into
// BGRA, converted into 'l10r' of the same size.
void dibujarFondo(const BuferDePixeles& imagen, BuferDePixeles& destino, const Caja& c) {
  if (destino.formato() == formatoDePixel::l10r) {
    libyuv::ARGBToAR30(en(imagen, c.x0, c.y0), int(imagen.bytesPorFila()), en(destino, c.x0, c.y0),
                       int(destino.bytesPorFila()), c.x1 - c.x0, c.y1 - c.y0);
    return;
  }
  if (mismoTamano(imagen, destino)) {
    libyuv::ARGBCopy(en(imagen, c.x0, c.y0), int(imagen.bytesPorFila()), en(destino, c.x0, c.y0),
                     int(destino.bytesPorFila()), c.x1 - c.x0, c.y1 - c.y0);
    return;
  }
  // Averaging boxes: the better picture when shrinking, and here the faster.
  libyuv::ARGBScaleClip(imagen.direccion(), int(imagen.bytesPorFila()), imagen.ancho(), imagen.alto(),
                        destino.direccion(), int(destino.bytesPorFila()), destino.ancho(), destino.alto(), c.x0, c.y0,
                        c.x1 - c.x0, c.y1 - c.y0, libyuv::kFilterBox);
}

// Scales all of `imagen` onto `lugar` of a picture whose (0, 0) is at
// `base`, writing only `parte` (inside both). Drawn in parts, it gives the
// pixels it gives drawn whole. `lugar` may start outside the picture: the
// address of its corner is only computed, never read or written.
void escalarEnParte(const BuferDePixeles& imagen, std::uint8_t* base, int fila, const Caja& lugar, const Caja& parte) {
  const auto esquina = reinterpret_cast<std::uintptr_t>(base) + static_cast<std::intptr_t>(lugar.y0) * fila +
                       static_cast<std::intptr_t>(lugar.x0) * 4;
  libyuv::ARGBScaleClip(imagen.direccion(), int(imagen.bytesPorFila()), imagen.ancho(), imagen.alto(),
                        reinterpret_cast<std::uint8_t*>(esquina), fila, lugar.x1 - lugar.x0, lugar.y1 - lugar.y0,
                        parte.x0 - lugar.x0, parte.y0 - lugar.y0, parte.x1 - parte.x0, parte.y1 - parte.y0,
                        libyuv::kFilterBilinear);
}

// One window into one area of the frame.
void dibujarVentana(const VentanaEnPantalla& v, const Rectangulo& limites, BuferDePixeles& destino, const Caja& c) {
  const double ex = destino.ancho() / limites.ancho, ey = destino.alto() / limites.alto;
  // Where the whole window lands in the frame, and the part to draw.
  const Caja lugar{static_cast<int>(std::lround((v.marco.x - limites.x) * ex)),
                   static_cast<int>(std::lround((v.marco.y - limites.y) * ey)),
                   static_cast<int>(std::lround((v.marco.maxX() - limites.x) * ex)),
                   static_cast<int>(std::lround((v.marco.maxY() - limites.y) * ey))};
  const Caja parte = lugar.con(c);
  if (parte.vacia()) return;
  const bool diez = destino.formato() == formatoDePixel::l10r;
  if (!v.pixeles || v.pixeles->formato() != formatoDePixel::bgra || v.pixeles->ancho() < 1 || v.pixeles->alto() < 1) {
    rellenar(destino, {double(parte.x0), double(parte.y0), double(parte.x1 - parte.x0), double(parte.y1 - parte.y0)},
             diez ? enDiezBits(v.color) : v.color);
    return;
  }
  if (!diez) {
    escalarEnParte(*v.pixeles, destino.direccion(), int(destino.bytesPorFila()), lugar, parte);
    return;
  }
  // Into 'l10r' through a BGRA picture of the part alone.
  const int w = parte.x1 - parte.x0, h = parte.y1 - parte.y0;
  auto enBGRA = BuferDePixeles::crear(w, h, formatoDePixel::bgra);
  if (!enBGRA) return;
  const Caja lugarEnParte{lugar.x0 - parte.x0, lugar.y0 - parte.y0, lugar.x1 - parte.x0, lugar.y1 - parte.y0};
  escalarEnParte(*v.pixeles, enBGRA->direccion(), int(enBGRA->bytesPorFila()), lugarEnParte, {0, 0, w, h});
  libyuv::ARGBToAR30(enBGRA->direccion(), int(enBGRA->bytesPorFila()), en(destino, parte.x0, parte.y0),
                     int(destino.bytesPorFila()), w, h);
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

  if (!diez || mismoTamano(lectura.pixeles(), *destino)) {
    // Straight into the buffer: one pass per area (scaling, copy or
    // conversion).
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
  std::erase_if(dibujados_, [&](const auto& e) {
    return e.first.expired() || (!e.first.owner_before(b) && !b.owner_before(e.first));
  });
  dibujados_.emplace_back(b, cuadro_);
}

}  // namespace zv::plataforma
