#pragma once
// CGEventSource: where the events a process makes come from. Every event made
// with a source carries the creating process's id (field 41), the source's
// state id (field 45) and its user data (field 42). Thread-safe.
//
// A test can make the next creations fail, as the system may refuse a source.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Plataforma/Eventos/TiposDeEvento.h"

namespace zv::plataforma {

class FuenteDeEventos {
 public:
  // CGEventSourceCreate; absent when the system gives none.
  static std::shared_ptr<FuenteDeEventos> crear(EstadoDeFuente estado);

  EstadoDeFuente estado() const noexcept { return estado_; }

  // CGEventSourceSetLocalEventsSuppressionInterval / ...Get...: how long,
  // in seconds, the Mac's own keyboard and mouse are held back after an
  // event from this source is posted. 0.25 s for a new source.
  void fijarIntervaloDeSupresionLocal(double segundos);
  double intervaloDeSupresionLocal() const;

  // CGEventSourceSetUserData / GetUserData.
  void fijarDatosDeUsuario(std::int64_t datos);
  std::int64_t datosDeUsuario() const;

  // --- The simulated machine -------------------------------------------
  // The next `n` creations fail (0 clears).
  static void fallarCreaciones(int n);
  static void reiniciar();

  explicit FuenteDeEventos(EstadoDeFuente estado) : estado_(estado) {}

 private:
  const EstadoDeFuente estado_;
  std::atomic<double> intervalo_{0.25};
  std::atomic<std::int64_t> datos_{0};
};

}  // namespace zv::plataforma
