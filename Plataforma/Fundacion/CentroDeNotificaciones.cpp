/*
 * Keeps a list of registrations and hands each posted notification to those whose name matches.
 * The mutex guards the list and the token counter, while handlers run without it. Registrations
 * are shared pointers, so one that is removed lives on until pending deliveries let go of it, and
 * its flag tells those deliveries to do nothing.
 */
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>

namespace zv::plataforma {

struct CentroDeNotificaciones::Registro {
  std::uint64_t id;
  std::optional<std::string> nombre;
  std::optional<Ejecutor> cola;
  Manejador manejador;
  // Atomic because deliveries read it without the lock while a removal may be clearing it on
  // another thread.
  std::atomic<bool> activo{true};

  bool recibe(std::string_view n) const { return !nombre || *nombre == n; }
};

CentroDeNotificaciones& CentroDeNotificaciones::predeterminado() {
  static CentroDeNotificaciones c;
  return c;
}

CentroDeNotificaciones& CentroDeNotificaciones::distribuido() {
  static CentroDeNotificaciones c;
  return c;
}

CentroDeNotificaciones::Observador CentroDeNotificaciones::agregarObservador(std::optional<std::string> nombre,
                                                                             std::optional<Ejecutor> cola,
                                                                             Manejador manejador) {
  std::lock_guard bloqueo(candado_);
  auto r = std::make_shared<Registro>();
  r->id = siguiente_++;
  r->nombre = std::move(nombre);
  r->cola = std::move(cola);
  r->manejador = std::move(manejador);
  registros_.push_back(r);
  return Observador{r->id};
}

void CentroDeNotificaciones::quitarObservador(Observador observador) {
  std::lock_guard bloqueo(candado_);
  // Clearing the flag as well as erasing matters: a publicar under way or a queued task may still
  // hold this registration.
  std::erase_if(registros_, [&](const std::shared_ptr<Registro>& r) {
    if (r->id != observador.id) return false;
    r->activo = false;
    return true;
  });
}

void CentroDeNotificaciones::publicar(const Notificacion& notificacion) {
  // A snapshot: an observer added by a handler during this call does not get this notification.
  std::vector<std::shared_ptr<Registro>> destinatarios;
  {
    std::lock_guard bloqueo(candado_);
    for (const auto& r : registros_)
      if (r->recibe(notificacion.nombre)) destinatarios.push_back(r);
  }
  // Handlers run outside the lock: they may add or remove observers.
  for (const auto& r : destinatarios) {
    if (r->cola) {
      // The task holds its own copy of the notification and a share of the registration, since it
      // may run after publicar has returned. The flag is read when the task runs, not when it is
      // queued.
      asio::post(*r->cola, [r, notificacion] {
        if (r->activo) r->manejador(notificacion);
      });
    } else if (r->activo) {
      r->manejador(notificacion);
    }
  }
}

std::size_t CentroDeNotificaciones::observadores(std::string_view nombre) const {
  std::lock_guard bloqueo(candado_);
  return static_cast<std::size_t>(
      std::count_if(registros_.begin(), registros_.end(), [&](const auto& r) { return r->recibe(nombre); }));
}

void CentroDeNotificaciones::reiniciar() {
  std::lock_guard bloqueo(candado_);
  // The flags go down before the list is emptied, so deliveries already queued are dropped too.
  for (auto& r : registros_) r->activo = false;
  registros_.clear();
}

}  // namespace zv::plataforma
