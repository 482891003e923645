/*
 * Posts events as a process does: marked not local, with the accessibility permission read at each
 * call and the outcome discarded.
 */
#include "Plataforma/Eventos/PublicacionDeEventos.h"

#include "Plataforma/Eventos/MaquinaDeEventos.h"
#include "Plataforma/Servicios/Permisos.h"

namespace zv::plataforma {

void publicarEvento(UbicacionDeTap ubicacion, const Evento& evento) {
  detalle::despachar(evento, ubicacion, false, Permisos::accesibilidad());
}

}  // namespace zv::plataforma
