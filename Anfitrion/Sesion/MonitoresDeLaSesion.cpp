#include "Anfitrion/Sesion/MonitoresDeLaSesion.h"

#include "Anfitrion/Pantallas/MonitoresFisicos.h"

namespace zv::MonitoresDeLaSesion {

namespace {

// The session that switched the monitors last; empty when none did or they
// were brought back since.
std::weak_ptr<const void> duenio;

bool mismo(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void apagarOEspejar(const std::weak_ptr<const void>& sesion, std::uint32_t pantalla) {
  duenio = sesion;
  MonitoresFisicos::apagarOEspejar(pantalla);
}

bool restaurar(const std::weak_ptr<const void>& sesion) {
  if (!duenio.expired() && !mismo(duenio, sesion)) return false;
  duenio.reset();
  MonitoresFisicos::cancelarRestauracionPendiente();
  MonitoresFisicos::restaurar(0);
  return true;
}

}  // namespace zv::MonitoresDeLaSesion
