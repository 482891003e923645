#pragma once
// The arithmetic of display sizes that the host and the viewers share: which
// sizes the Mac's display system accepts, what point size a pixel size has
// at a desktop scale, and which desktop scale still leaves an accepted size.
// Pure functions, any thread.
//
// A desktop scale is a percentage by which the desktop is enlarged: at 100
// it has the display's own points (pixels over the scale factor), at 200
// half as many in each direction.

#include <array>
#include <cstdint>

namespace zv::PantallaDelAnfitrion {

// The desktop-scale steps, in percent.
inline constexpr std::array<std::int64_t, 8> escalas = {100, 110, 125, 150, 175, 200, 250, 300};

struct Tamano {
  std::int64_t ancho = 0;
  std::int64_t alto = 0;
  bool operator==(const Tamano&) const = default;
};

// The scale limited to 100 to 400.
std::int64_t normalizar(std::int64_t escalaDelEscritorio);

// Each side made even and then raised to at least 488.
Tamano pixeles(std::int64_t ancho, std::int64_t alto);

// The point size of a display of the given pixel size at the desktop scale.
// At 100 the pixels over the scale factor; above, even sides of at least 320
// by 240.
Tamano puntos(std::int64_t ancho, std::int64_t alto, bool retina, std::int64_t escalaDelEscritorio);

// Short side at least 488 points (540 with `retina`), long side at least 800.
bool macOSAcepta(std::int64_t ancho, std::int64_t alto, bool retina);

// Whether a pixel size still gives an accepted point size at the scale.
bool cabe(std::int64_t escalaDelEscritorio, std::int64_t ancho, std::int64_t alto, bool retina);

// The scale asked for when it fits, else the largest smaller step that fits;
// at least 100.
std::int64_t escalaQueCabe(std::int64_t escalaDelEscritorio, std::int64_t ancho, std::int64_t alto, bool retina);

// A point size grown by one common factor until the Mac accepts it; sides of
// 0 or less come back unchanged.
Tamano puntosQueAcepta(std::int64_t ancho, std::int64_t alto, bool retina);

}  // namespace zv::PantallaDelAnfitrion
