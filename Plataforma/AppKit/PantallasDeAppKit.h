#pragma once
// NSScreen.screens over the simulated displays: one screen per active
// display (a display that mirrors another shows its master's picture and
// is no screen of its own), the main display first, each with its frame in
// global display points (the flipped origin of the real framework means
// nothing here). Any thread.

#include <vector>

#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv::plataforma {

struct PantallaDeAppKit {
  IdDePantalla id = ningunaPantalla;
  Rectangulo marco;
  bool operator==(const PantallaDeAppKit&) const = default;
};

// NSScreen.screens; empty when no display is active.
std::vector<PantallaDeAppKit> pantallasDeAppKit();

}  // namespace zv::plataforma
