#pragma once
// Where the Mac's pointer is, in global display coordinates: moved by every
// delivered mouse event, read by blank events (CGEventCreate, then
// CGEventGetLocation) and warped by CGWarpMouseCursorPosition. It starts in
// the middle of the built-in display. The stand-in does not hold it inside
// the displays: it stays where the last event put it. Thread-safe.

#include "Plataforma/Geometria/Geometria.h"

namespace zv::plataforma {

class PunteroDelSistema {
 public:
  static Punto lugar();
  // CGWarpMouseCursorPosition: moves the pointer without an event.
  static void mover(Punto lugar);
};

}  // namespace zv::plataforma
