/*
 * Reads and sets the shared pointer position under the event lock; mover() skips the taps, the
 * record and the local-event suppression.
 */
#include "Plataforma/Eventos/PunteroDelSistema.h"

#include "Plataforma/Eventos/MaquinaDeEventos.h"

namespace zv::plataforma {

Punto PunteroDelSistema::lugar() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  return e.puntero;
}

void PunteroDelSistema::mover(Punto lugar) {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  e.puntero = lugar;
}

}  // namespace zv::plataforma
