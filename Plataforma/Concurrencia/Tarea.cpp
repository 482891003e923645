/*
 * Runs coroutine bodies as tasks on an executor, and lets other code cancel them, wait for their
 * end or put them to sleep. Starting a task posts a self-destroying coroutine that awaits the
 * body, keeps its exception and wakes the waiters. A thread-local pointer names the current task
 * and is set around each resumption, since a task may continue on another thread. Waiting and
 * sleeping hand a continuation to whatever will resume it: the task's end, a timer or a
 * cancellation.
 */
#include "Plataforma/Concurrencia/Tarea.h"

#include <list>

namespace zv::plataforma {
namespace {
thread_local EstadoDeTarea* tareaEnCurso = nullptr;

// Restores the previous task instead of clearing the pointer, so resumptions can nest.
struct EnCurso {
  explicit EnCurso(EstadoDeTarea* t) : anterior(std::exchange(tareaEnCurso, t)) {}
  ~EnCurso() { tareaEnCurso = anterior; }
  EstadoDeTarea* anterior;
};
}  // namespace

// ---- EstadoDeTarea ---------------------------------------------------------

EstadoDeTarea* EstadoDeTarea::actual() noexcept { return tareaEnCurso; }

void EstadoDeTarea::cancelar() {
  // Set before taking the lock, while ponerAlCancelar() tests it under the lock: a handler is
  // either stored in time to be taken here or refused there, never lost.
  cancelada_.store(true, std::memory_order_release);
  std::function<void()> f;
  {
    std::lock_guard bloqueo(candado_);
    f = std::move(alCancelar_);
    alCancelar_ = nullptr;
  }
  if (f) f();
}

bool EstadoDeTarea::ponerAlCancelar(std::function<void()> f) {
  std::lock_guard bloqueo(candado_);
  if (cancelada_.load(std::memory_order_acquire)) return false;
  alCancelar_ = std::move(f);
  return true;
}

void EstadoDeTarea::quitarAlCancelar() {
  // Declared before the lock so that the handler's captures are destroyed after it is released.
  std::function<void()> f;
  std::lock_guard bloqueo(candado_);
  f = std::move(alCancelar_);
  alCancelar_ = nullptr;
}

void EstadoDeTarea::reanudar(std::coroutine_handle<> h) {
  // Posting keeps the coroutine off the caller's stack and out of its locks; `self` keeps the
  // state alive until it runs.
  asio::post(ejecutor_, [self = shared_from_this(), h] { self->ejecutarAhora(h); });
}

void EstadoDeTarea::ejecutarAhora(std::coroutine_handle<> h) {
  EnCurso enCurso(this);
  h.resume();
}

// ---- Tarea -----------------------------------------------------------------

struct Tarea::Estado : EstadoDeTarea {
  using EstadoDeTarea::EstadoDeTarea;

  std::mutex candadoDelFin;
  std::condition_variable fin;
  bool terminada = false;
  std::exception_ptr error;
  std::vector<Continuacion<void>> esperando;

  void terminar(std::exception_ptr e) {
    std::vector<Continuacion<void>> aDespertar;
    {
      std::lock_guard bloqueo(candadoDelFin);
      terminada = true;
      error = e;
      // esperar() tests `terminada` and joins this list under the same lock, so no waiter can slip
      // in after the swap.
      aDespertar.swap(esperando);
    }
    fin.notify_all();
    for (auto& c : aDespertar) c.reanudar();
  }
};

namespace {
// Eagerly started, self-destroying coroutine that owns a task's body.
struct Lanzador {
  struct promise_type {
    Lanzador get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

// Parameters are by value so they live in the coroutine's frame: a body that is a coroutine lambda
// reads its captures through `cuerpo` until it ends.
Lanzador correr(std::shared_ptr<Tarea::Estado> estado, std::move_only_function<Asincrono<void>()> cuerpo) {
  std::exception_ptr error;
  try {
    co_await cuerpo();
  } catch (...) {
    error = std::current_exception();
  }
  cuerpo = nullptr;  // the body's captures go before the waiters wake
  estado->terminar(error);
}
}  // namespace

Tarea Tarea::iniciarFuncion(Ejecutor ejecutor, std::move_only_function<Asincrono<void>()> cuerpo) {
  auto estado = std::make_shared<Estado>(ejecutor);
  asio::post(ejecutor, [estado, cuerpo = std::move(cuerpo)]() mutable {
    // The first run does not pass through ejecutarAhora(), so the current task is set here.
    EnCurso enCurso(estado.get());
    correr(estado, std::move(cuerpo));
  });
  return Tarea(std::move(estado));
}

void Tarea::cancelar() const {
  if (e_) e_->cancelar();
}

bool Tarea::cancelada() const { return e_ && e_->cancelada(); }

bool Tarea::terminada() const {
  if (!e_) return true;
  std::lock_guard bloqueo(e_->candadoDelFin);
  return e_->terminada;
}

Asincrono<void> Tarea::esperar() const {
  if (!e_) co_return;
  // Held in the frame because the Tarea may be gone before the wait ends.
  auto e = e_;
  auto alTerminar = [e](Continuacion<void> c) {
    {
      std::lock_guard bloqueo(e->candadoDelFin);
      if (!e->terminada) {
        e->esperando.push_back(std::move(c));
        return;
      }
    }
    c.reanudar();
  };
  auto espera = conContinuacion<void>(std::move(alTerminar));
  co_await espera;
  std::exception_ptr error;
  {
    std::lock_guard bloqueo(e->candadoDelFin);
    error = e->error;
  }
  if (error) std::rethrow_exception(error);
}

// Must not run on the only thread serving the task's executor, or the body could never finish.
void Tarea::esperarBloqueando() const {
  if (!e_) return;
  std::exception_ptr error;
  {
    std::unique_lock bloqueo(e_->candadoDelFin);
    e_->fin.wait(bloqueo, [&] { return e_->terminada; });
    error = e_->error;
  }
  if (error) std::rethrow_exception(error);
}

// ---- dormir ----------------------------------------------------------------

namespace {
struct Sueno {
  std::mutex candado;
  IdTemporizador id = 0;
  bool cancelado = false;
};
}  // namespace

Asincrono<bool> dormirHasta(Instante t) {
  if (cancelada()) co_return false;
  auto sueno = std::make_shared<Sueno>();
  auto inicio = [sueno, t](Continuacion<bool> c) {
    // Held while arming, so a cancellation comes either before, and no timer is armed, or after,
    // and finds the id.
    std::lock_guard bloqueo(sueno->candado);
    if (sueno->cancelado) return;
    sueno->id = Reloj::programar(t, grupo(), [c] { c.reanudar(true); });
  };
  auto alCancelar = [sueno](Continuacion<bool> c) {
    {
      std::lock_guard bloqueo(sueno->candado);
      sueno->cancelado = true;
      if (sueno->id) Reloj::cancelar(sueno->id);
    }
    c.reanudar(false);
  };
  auto espera = conContinuacion<bool>(std::move(inicio), std::move(alCancelar));
  co_return co_await espera;
}

// The deadline is fixed at the call: dormir(5 s) called at 10 s and awaited at 12 s still aims for
// 15 s.
Asincrono<bool> dormir(Duracion d) { return dormirHasta(Reloj::ahora() + d); }

}  // namespace zv::plataforma
