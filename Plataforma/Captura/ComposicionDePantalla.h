#pragma once
// What a capture of one display shows: the display's picture scaled to the
// frame, with the on-screen windows over it, back to front, less the
// excluded ones. BGRA frames are drawn in place (one pass when the size
// differs, one copy when it does not); 'l10r' frames are drawn in BGRA
// first and converted in one further pass. One instance per stream: it
// keeps that in-between picture.

#include <memory>
#include <vector>

#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Video/BuferDePixeles.h"

namespace zv::plataforma {

class ComposicionDePantalla {
 public:
  // False when the display is not online or the frame's format is neither
  // BGRA nor 'l10r'.
  bool componer(IdDePantalla pantalla, const std::vector<IdDeVentana>& excluidas, BuferDePixeles& destino);

  // The same from a picture already held and a window list.
  bool componer(const ContenidoDePantallas::Lectura& lectura, const std::vector<VentanaEnPantalla>& ventanas,
                const std::vector<IdDeVentana>& excluidas, BuferDePixeles& destino);

 private:
  std::shared_ptr<BuferDePixeles> intermedio_;
};

}  // namespace zv::plataforma
