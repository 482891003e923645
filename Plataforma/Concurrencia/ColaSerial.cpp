#include "Plataforma/Concurrencia/ColaSerial.h"

#include <asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zv::plataforma {
namespace {
// Queues whose threads are blocked in sync() waiting for the work running on
// this thread; sync() onto one of them would never return.
thread_local std::vector<const void*> cadenaDeSync;
// The queue whose work this thread runs, if any.
thread_local const void* colaEnCurso = nullptr;

struct Marca {
  Marca(const void* cola, std::vector<const void*> cadena)
      : colaAnterior(std::exchange(colaEnCurso, cola)), cadenaAnterior(std::exchange(cadenaDeSync, std::move(cadena))) {}
  ~Marca() {
    colaEnCurso = colaAnterior;
    cadenaDeSync = std::move(cadenaAnterior);
  }
  const void* colaAnterior;
  std::vector<const void*> cadenaAnterior;
};
}  // namespace

ColaSerial::ColaSerial(std::string etiqueta, Ejecutor base)
    : d_(std::make_shared<Datos>(Datos{std::move(etiqueta), asio::make_strand(std::move(base))})) {}

bool ColaSerial::enEstaCola() const noexcept { return d_->hebra.running_in_this_thread(); }

void ColaSerial::async(std::function<void()> trabajo) const {
  asio::post(d_->hebra, [d = d_.get(), t = std::move(trabajo)] {
    Marca marca(d, {});
    t();
  });
}

void ColaSerial::comprobarSync() const {
  if (enEstaCola() || std::find(cadenaDeSync.begin(), cadenaDeSync.end(), d_.get()) != cadenaDeSync.end()) {
    throw ErrorDeCola("sync sobre la cola \"" + d_->etiqueta + "\" desde ella misma");
  }
}

void ColaSerial::ejecutarSync(const std::function<void()>& f) const {
  auto cadena = cadenaDeSync;
  if (colaEnCurso) cadena.push_back(colaEnCurso);
  std::mutex candado;
  std::condition_variable hecho;
  bool listo = false;
  asio::post(d_->hebra, [&, d = d_.get()] {
    {
      Marca marca(d, std::move(cadena));
      f();
    }
    std::lock_guard bloqueo(candado);
    listo = true;
    hecho.notify_one();
  });
  std::unique_lock bloqueo(candado);
  hecho.wait(bloqueo, [&] { return listo; });
}

IdTemporizador ColaSerial::despuesDe(Duracion espera, std::function<void()> trabajo) const {
  return Reloj::programarEn(espera, d_->hebra, [d = d_.get(), t = std::move(trabajo)] {
    Marca marca(d, {});
    t();
  });
}

namespace {
// The first point of the grid `cuando` + k·`intervalo` (k >= 1) after `ahora`.
Instante siguientePunto(Instante cuando, Duracion intervalo, Instante ahora) {
  const Instante siguiente = cuando + intervalo;
  if (siguiente > ahora || intervalo <= Duracion::zero()) return siguiente;
  return cuando + intervalo * ((ahora - cuando) / intervalo + 1);
}
}  // namespace

struct ColaSerial::Temporizador::Estado {
  std::mutex candado;
  bool activo = true;
  IdTemporizador id = 0;
};

void ColaSerial::Temporizador::cancelar() {
  if (!e_) return;
  std::lock_guard bloqueo(e_->candado);
  e_->activo = false;
  if (e_->id) Reloj::cancelar(e_->id);
}

bool ColaSerial::Temporizador::activo() const {
  if (!e_) return false;
  std::lock_guard bloqueo(e_->candado);
  return e_->activo;
}

ColaSerial::Temporizador ColaSerial::temporizador(Duracion primera, Duracion intervalo,
                                                  std::function<void()> trabajo) const {
  Temporizador t;
  t.e_ = std::make_shared<Temporizador::Estado>();
  auto estado = t.e_;
  auto d = d_;
  auto tic = std::make_shared<std::function<void(Instante)>>();
  // Deadlines follow a fixed grid, so late ticks do not drift the schedule;
  // the ticks a stall made miss merge into the one late tick, as a dispatch
  // timer's do, instead of running back to back.
  *tic = [estado, d, intervalo, trabajo = std::move(trabajo), tic = std::weak_ptr(tic)](Instante cuando) {
    auto siguiente = tic.lock();
    std::lock_guard bloqueo(estado->candado);
    if (!estado->activo || !siguiente) return;
    estado->id = Reloj::programar(cuando, d->hebra, [estado, d, trabajo, siguiente, cuando, intervalo] {
      {
        std::lock_guard bloqueo(estado->candado);
        if (!estado->activo) return;
      }
      {
        Marca marca(d.get(), {});
        trabajo();
      }
      (*siguiente)(siguientePunto(cuando, intervalo, Reloj::ahora()));
    });
  };
  // The chain owns itself through the pending timer; cancelling drops it.
  (*tic)(Reloj::ahora() + primera);
  return t;
}

}  // namespace zv::plataforma
