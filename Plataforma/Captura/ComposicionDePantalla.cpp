#include "Plataforma/Captura/ComposicionDePantalla.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {
namespace {

// Scales a BGRA area of `origen` onto a BGRA area of `destino`.
void escalar(const std::uint8_t* origen, std::size_t filaOrigen, int anchoO, int altoO, std::uint8_t* destino,
             std::size_t filaDestino, int anchoD, int altoD) {
  if (anchoO <= 0 || altoO <= 0 || anchoD <= 0 || altoD <= 0) return;
  if (anchoO == anchoD && altoO == altoD) {
    libyuv::ARGBCopy(origen, static_cast<int>(filaOrigen), destino, static_cast<int>(filaDestino), anchoD, altoD);
    return;
  }
  libyuv::ARGBScale(origen, static_cast<int>(filaOrigen), anchoO, altoO, destino, static_cast<int>(filaDestino),
                    anchoD, altoD, libyuv::kFilterBilinear);
}

void dibujarVentana(const VentanaEnPantalla& v, const Rectangulo& limites, BuferDePixeles& destino) {
  const auto visible = v.marco.interseccion(limites);
  if (visible.vacio()) return;
  const double ex = destino.ancho() / limites.ancho, ey = destino.alto() / limites.alto;
  const int x0 = std::clamp(static_cast<int>(std::lround((visible.x - limites.x) * ex)), 0, destino.ancho());
  const int y0 = std::clamp(static_cast<int>(std::lround((visible.y - limites.y) * ey)), 0, destino.alto());
  const int x1 = std::clamp(static_cast<int>(std::lround((visible.maxX() - limites.x) * ex)), 0, destino.ancho());
  const int y1 = std::clamp(static_cast<int>(std::lround((visible.maxY() - limites.y) * ey)), 0, destino.alto());
  if (x1 <= x0 || y1 <= y0) return;
  if (!v.pixeles || v.pixeles->formato() != formatoDePixel::bgra) {
    rellenar(destino, {double(x0), double(y0), double(x1 - x0), double(y1 - y0)}, v.color);
    return;
  }
  // The part of the window's own picture that is on this display.
  const auto& p = *v.pixeles;
  const double px = p.ancho() / v.marco.ancho, py = p.alto() / v.marco.alto;
  const int sx0 = std::clamp(static_cast<int>(std::floor((visible.x - v.marco.x) * px)), 0, p.ancho());
  const int sy0 = std::clamp(static_cast<int>(std::floor((visible.y - v.marco.y) * py)), 0, p.alto());
  const int sx1 = std::clamp(static_cast<int>(std::ceil((visible.maxX() - v.marco.x) * px)), 0, p.ancho());
  const int sy1 = std::clamp(static_cast<int>(std::ceil((visible.maxY() - v.marco.y) * py)), 0, p.alto());
  escalar(p.direccion() + static_cast<std::size_t>(sy0) * p.bytesPorFila() + static_cast<std::size_t>(sx0) * 4,
          p.bytesPorFila(), sx1 - sx0, sy1 - sy0,
          destino.direccion() + static_cast<std::size_t>(y0) * destino.bytesPorFila() + static_cast<std::size_t>(x0) * 4,
          destino.bytesPorFila(), x1 - x0, y1 - y0);
}

}  // namespace

bool ComposicionDePantalla::componer(IdDePantalla pantalla, const std::vector<IdDeVentana>& excluidas,
                                     BuferDePixeles& destino) {
  auto ventanas = RegistroDeVentanas::ventanas();
  auto lectura = ContenidoDePantallas::leer(pantalla);
  if (!lectura) return false;
  return componer(*lectura, ventanas, excluidas, destino);
}

bool ComposicionDePantalla::componer(const ContenidoDePantallas::Lectura& lectura,
                                     const std::vector<VentanaEnPantalla>& ventanas,
                                     const std::vector<IdDeVentana>& excluidas, BuferDePixeles& destino) {
  const bool diez = destino.formato() == formatoDePixel::l10r;
  if (!diez && destino.formato() != formatoDePixel::bgra) return false;
  BuferDePixeles* lienzo = &destino;
  if (diez) {
    if (!intermedio_ || intermedio_->ancho() != destino.ancho() || intermedio_->alto() != destino.alto())
      intermedio_ = BuferDePixeles::crear(destino.ancho(), destino.alto(), formatoDePixel::bgra);
    if (!intermedio_) return false;
    lienzo = intermedio_.get();
  }
  const auto& imagen = lectura.pixeles();
  escalar(imagen.direccion(), imagen.bytesPorFila(), imagen.ancho(), imagen.alto(), lienzo->direccion(),
          lienzo->bytesPorFila(), lienzo->ancho(), lienzo->alto());
  if (!lectura.limites().vacio()) {
    for (auto it = ventanas.rbegin(); it != ventanas.rend(); ++it) {
      if (!it->enPantalla || std::find(excluidas.begin(), excluidas.end(), it->id) != excluidas.end()) continue;
      dibujarVentana(*it, lectura.limites(), *lienzo);
    }
  }
  if (diez)
    libyuv::ARGBToAR30(lienzo->direccion(), static_cast<int>(lienzo->bytesPorFila()), destino.direccion(),
                       static_cast<int>(destino.bytesPorFila()), destino.ancho(), destino.alto());
  return true;
}

}  // namespace zv::plataforma
