#include "Asignaciones.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {
std::atomic<std::size_t> asignaciones{0};
}  // namespace

// The replacement pairs malloc with free on purpose; g++ sees the two inlined
// into each new and delete and takes them for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  asignaciones.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zv::bench {

std::size_t asignacionesHastaAhora() { return asignaciones.load(std::memory_order_relaxed); }

void ContadorDeAsignaciones::cerrar(std::optional<double> esperadas) {
  const double porVuelta = static_cast<double>(asignacionesHastaAhora() - inicio_) /
                           static_cast<double>(std::max<std::int64_t>(estado_.iterations(), 1));
  estado_.counters["asignaciones"] = porVuelta;
  if (esperadas && porVuelta != *esperadas) {
    estado_.SkipWithError(("asignaciones por vuelta: " + std::to_string(porVuelta)).c_str());
  }
}

}  // namespace zv::bench
