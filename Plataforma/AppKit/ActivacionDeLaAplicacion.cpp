/*
 * Keeps one process-wide record of whether the application is active, its activation policy and a
 * count of activations, read and written under the record's own lock. Only a change from inactive
 * to active publishes the activation notification, once the lock is free.
 */
#include "Plataforma/AppKit/ActivacionDeLaAplicacion.h"

#include <mutex>

#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv::plataforma {
namespace {

struct Estado {
  std::mutex candado;
  bool activa = false;
  std::optional<PoliticaDeActivacion> politica;
  int activaciones = 0;
};

Estado& estado() {
  static Estado e;
  return e;
}

}  // namespace

namespace {
void activarContando(bool contar) {
  bool avisar = false;
  {
    auto& e = estado();
    std::lock_guard bloqueo(e.candado);
    if (contar) ++e.activaciones;
    // Read before the flag is set, so activating twice in a row publishes once, although activar
    // counts both times.
    avisar = !e.activa;
    e.activa = true;
  }
  // Outside the lock: observers may ask whether the application is active.
  if (avisar)
    CentroDeNotificaciones::predeterminado().publicar({ActivacionDeLaAplicacion::notificacionAlActivarse, {}});
}
}  // namespace

void ActivacionDeLaAplicacion::activar() { activarContando(true); }
// Same effect and notification as activar, but leaves the count alone.
void ActivacionDeLaAplicacion::reactivar() { activarContando(false); }

bool ActivacionDeLaAplicacion::activa() {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  return e.activa;
}

void ActivacionDeLaAplicacion::fijarPolitica(PoliticaDeActivacion politica) {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  e.politica = politica;
}

std::optional<PoliticaDeActivacion> ActivacionDeLaAplicacion::politica() {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  return e.politica;
}

void ActivacionDeLaAplicacion::reiniciar() {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  // Goes inactive without a notification, so the next activation publishes again.
  e.activa = false;
  e.politica.reset();
  e.activaciones = 0;
}

void ActivacionDeLaAplicacion::desactivar() {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  // Leaves the policy and the count as they were.
  e.activa = false;
}

int ActivacionDeLaAplicacion::activaciones() {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  return e.activaciones;
}

}  // namespace zv::plataforma
