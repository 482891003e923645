/*
 * Tunes glibc's allocator through mallopt, which answers 1 on success, and trims its heap.
 */
#include "Plataforma/Procesos/Memoria.h"

#include <malloc.h>

#include <atomic>
#include <limits>

namespace zv::plataforma {

bool limitarArenasDeMemoria(int arenas) { return arenas >= 1 && ::mallopt(M_ARENA_MAX, arenas) == 1; }

bool fijarUmbralDeMapeo(std::size_t bytes) {
  // mallopt takes an int, so a size above INT_MAX is refused before the cast can change it.
  return bytes <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
         ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)) == 1;
}

namespace {
std::atomic<std::uint64_t> devoluciones{0};
}  // namespace

void devolverMemoriaLibre() {
  ::malloc_trim(0);
  ++devoluciones;
}

std::uint64_t devolucionesDeMemoria() { return devoluciones; }

}  // namespace zv::plataforma
