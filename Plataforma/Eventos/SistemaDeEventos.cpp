/*
 * Resets each facility's own settings first, then the shared machine under its lock; clearing the
 * tap list there is what cuts older taps off.
 */
#include "Plataforma/Eventos/SistemaDeEventos.h"

#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/FuenteDeEventos.h"
#include "Plataforma/Eventos/MaquinaDeEventos.h"
#include "Plataforma/Eventos/TapDeEventos.h"

namespace zv::plataforma {

void SistemaDeEventos::reiniciar() {
  FuenteDeEventos::reiniciar();
  Evento::reiniciar();
  TapDeEventos::reiniciar();
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  detalle::reiniciarEstado(e);
}

}  // namespace zv::plataforma
