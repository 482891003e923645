/*
 * Gives the host name from the system, unless an override guarded by the mutex is in force.
 */
#include "Plataforma/Fundacion/Equipo.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>

namespace zv::plataforma {

namespace {
std::mutex candado;
// The outer level says whether an override is set, the inner one what it answers; an engaged outer
// with an empty inner means no name.
std::optional<std::optional<std::string>> impuesto;
}  // namespace

std::optional<std::string> nombreDelEquipo() {
  {
    std::lock_guard bloqueo(candado);
    if (impuesto) return *impuesto;
  }
  std::array<char, 256> nombre{};
  // Offering one byte less than the zeroed array keeps a final NUL even if the name is cut short.
  if (::gethostname(nombre.data(), nombre.size() - 1) != 0 || nombre[0] == '\0') return std::nullopt;
  return std::string(nombre.data(), ::strnlen(nombre.data(), nombre.size()));
}

void fijarNombreDelEquipo(std::optional<std::optional<std::string>> nombre) {
  std::lock_guard bloqueo(candado);
  impuesto = std::move(nombre);
}

}  // namespace zv::plataforma
