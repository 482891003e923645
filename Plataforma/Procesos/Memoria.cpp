#include "Plataforma/Procesos/Memoria.h"

#include <malloc.h>

namespace zv::plataforma {

bool limitarArenasDeMemoria(int arenas) { return arenas >= 1 && ::mallopt(M_ARENA_MAX, arenas) == 1; }

}  // namespace zv::plataforma
