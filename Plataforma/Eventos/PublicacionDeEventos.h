#pragma once
// CGEventPost: hands an event to the system at a tap location. Synchronous
// and thread-safe: when it returns, the taps have run and the event has
// moved the pointer, pressed its key or reached the front app, or has been
// swallowed; the record (HistorialDeEventos) says which. Without the
// accessibility permission the system drops what a process posts, silently.

#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/TiposDeEvento.h"

namespace zv::plataforma {

void publicarEvento(UbicacionDeTap ubicacion, const Evento& evento);

}  // namespace zv::plataforma
