/*
 * Reads and raises the soft RLIMIT_NOFILE limit; both functions answer 0 when the limits cannot be
 * read.
 */
#include "Plataforma/Procesos/LimiteDeDescriptores.h"

#include <sys/resource.h>

#include <limits>

namespace zv::plataforma {

namespace {
std::uint64_t comoNumero(rlim_t limite) {
  return limite == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(limite);
}
}  // namespace

std::uint64_t limiteDeDescriptores() {
  rlimit limite{};
  if (::getrlimit(RLIMIT_NOFILE, &limite) != 0) return 0;
  return comoNumero(limite.rlim_cur);
}

std::uint64_t elevarLimiteDeDescriptores() {
  rlimit limite{};
  if (::getrlimit(RLIMIT_NOFILE, &limite) != 0) return 0;
  if (limite.rlim_cur != limite.rlim_max) {
    // The hard limit is passed back unchanged: an unprivileged process that lowered it could not
    // raise it again.
    const rlimit elevado{limite.rlim_max, limite.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &elevado) == 0) limite = elevado;
  }
  return comoNumero(limite.rlim_cur);
}

}  // namespace zv::plataforma
