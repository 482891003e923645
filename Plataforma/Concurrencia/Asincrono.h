#pragma once
// Coroutines in the manner of Swift concurrency, scheduled on Asio executors.
//
// Asincrono<T> is a lazily started coroutine; `co_await` runs it inline as
// part of the awaiting task. A task (see Tarea.h) has one EstadoDeTarea: its
// cancellation flag and the executor it currently runs on. Leaf operations
// (continuations, sleeps, executor hops) suspend the task and resume it on
// that executor.
//
// A rule for every coroutine body (g++ 12 destroys such temporaries twice):
// no aggregate temporary with a destructor, that is a lambda with captures
// or a braced struct, may appear in the same full-expression as co_await.
// Name it first:
//     auto inicio = [p](Continuacion<int> c) { ... };
//     auto espera = conContinuacion<int>(std::move(inicio));
//     int v = co_await espera;
// Temporaries of classes with constructors (strings, vectors, shared
// pointers) are fine; AddressSanitizer reports a breach as a double free.

#include <asio/post.hpp>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv::plataforma {

class EstadoDeTarea : public std::enable_shared_from_this<EstadoDeTarea> {
 public:
  explicit EstadoDeTarea(Ejecutor ejecutor) : ejecutor_(std::move(ejecutor)) {}

  bool cancelada() const noexcept { return cancelada_.load(std::memory_order_acquire); }
  void cancelar();

  // Installs the wake-up a suspended operation needs on cancellation. When
  // the task is already cancelled nothing is installed and false is returned.
  bool ponerAlCancelar(std::function<void()> f);
  void quitarAlCancelar();

  const Ejecutor& ejecutor() const noexcept { return ejecutor_; }
  // Only from the task itself, while it runs.
  void fijarEjecutor(Ejecutor e) { ejecutor_ = std::move(e); }

  // Resumes a suspended coroutine of this task on its current executor.
  void reanudar(std::coroutine_handle<> h);
  // Resumes it on the calling thread, with this as the current task.
  void ejecutarAhora(std::coroutine_handle<> h);

  // The task whose coroutine runs on this thread, or null.
  static EstadoDeTarea* actual() noexcept;

 private:
  std::atomic<bool> cancelada_{false};
  std::mutex candado_;
  std::function<void()> alCancelar_;
  Ejecutor ejecutor_;
};

// Swift's Task.isCancelled: false outside a task.
inline bool cancelada() noexcept {
  auto* t = EstadoDeTarea::actual();
  return t && t->cancelada();
}

template <class T>
class Asincrono;

namespace detalle {

// Awaiting a child starts it inline. Whichever of the two ends comes second
// (the parent finishing its suspend, the child reaching its end) resumes the
// parent, so a child that ends synchronously costs no stack and no hop, and
// long loops of such calls do not grow the stack.
struct PromesaComun {
  std::coroutine_handle<> continuacion;
  std::atomic<bool> listo{false};
  std::exception_ptr excepcion;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& p = h.promise();
      if (p.listo.exchange(true, std::memory_order_acq_rel)) return p.continuacion;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { excepcion = std::current_exception(); }
};

template <class T>
struct Promesa : PromesaComun {
  std::optional<T> valor;
  Asincrono<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    valor.emplace(std::forward<U>(v));
  }
  T resultado() {
    if (excepcion) std::rethrow_exception(excepcion);
    return std::move(*valor);
  }
};

template <>
struct Promesa<void> : PromesaComun {
  Asincrono<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void resultado() {
    if (excepcion) std::rethrow_exception(excepcion);
  }
};

}  // namespace detalle

template <class T = void>
class [[nodiscard]] Asincrono {
 public:
  using promise_type = detalle::Promesa<T>;
  using Mango = std::coroutine_handle<promise_type>;

  explicit Asincrono(Mango h) noexcept : h_(h) {}
  Asincrono(Asincrono&& otro) noexcept : h_(std::exchange(otro.h_, {})) {}
  Asincrono& operator=(Asincrono&& otro) noexcept {
    if (this != &otro) {
      if (h_) h_.destroy();
      h_ = std::exchange(otro.h_, {});
    }
    return *this;
  }
  Asincrono(const Asincrono&) = delete;
  Asincrono& operator=(const Asincrono&) = delete;
  ~Asincrono() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> padre) noexcept {
    auto& p = h_.promise();
    p.continuacion = padre;
    h_.resume();
    return !p.listo.exchange(true, std::memory_order_acq_rel);
  }
  T await_resume() { return h_.promise().resultado(); }

 private:
  Mango h_;
};

namespace detalle {
template <class T>
Asincrono<T> Promesa<T>::get_return_object() noexcept {
  return Asincrono<T>(std::coroutine_handle<Promesa<T>>::from_promise(*this));
}
inline Asincrono<void> Promesa<void>::get_return_object() noexcept {
  return Asincrono<void>(std::coroutine_handle<Promesa<void>>::from_promise(*this));
}

template <class T>
struct Compartido {
  std::atomic<bool> usada{false};
  std::optional<T> valor;
  std::coroutine_handle<> mango;
  std::shared_ptr<EstadoDeTarea> tarea;
};
}  // namespace detalle

// The resume side of a suspended operation (Swift's CheckedContinuation).
// The first reanudar() wins; later calls are ignored, so a completion and a
// cancellation may race safely.
template <class T>
class Continuacion {
 public:
  explicit Continuacion(std::shared_ptr<detalle::Compartido<T>> c) : c_(std::move(c)) {}

  bool reanudar(T valor) const {
    if (c_->usada.exchange(true, std::memory_order_acq_rel)) return false;
    c_->valor.emplace(std::move(valor));
    c_->tarea->reanudar(c_->mango);
    return true;
  }
  bool usada() const noexcept { return c_->usada.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<detalle::Compartido<T>> c_;
};

template <>
class Continuacion<void> {
 public:
  explicit Continuacion(std::shared_ptr<detalle::Compartido<std::monostate>> c) : c_(std::move(c)) {}
  bool reanudar() const {
    if (c_->usada.exchange(true, std::memory_order_acq_rel)) return false;
    c_->valor.emplace();
    c_->tarea->reanudar(c_->mango);
    return true;
  }
  bool usada() const noexcept { return c_->usada.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<detalle::Compartido<std::monostate>> c_;
};

// Suspends the task, hands `inicio` a continuation and resumes with what is
// passed to it. When `alCancelar` is given, cancelling the task calls it once
// with the same continuation while the operation is suspended, or at once
// when the task is already cancelled (it should resume the continuation).
// Swift's withCheckedContinuation plus withTaskCancellationHandler.
template <class T>
class EsperaDeContinuacion {
  using Valor = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  EsperaDeContinuacion(std::function<void(Continuacion<T>)> inicio,
                       std::function<void(Continuacion<T>)> alCancelar)
      : inicio_(std::move(inicio)), alCancelar_(std::move(alCancelar)),
        c_(std::make_shared<detalle::Compartido<Valor>>()) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> h) {
    auto* tarea = EstadoDeTarea::actual();
    if (!tarea) std::terminate();  // awaited outside a task: a programming error
    c_->mango = h;
    c_->tarea = tarea->shared_from_this();
    // Once a continuation is handed out, to the cancellation as much as to
    // inicio, the coroutine may resume on another thread and this awaiter be
    // gone: all of *this is read and written before.
    auto inicio = std::move(inicio_);
    auto alCancelar = std::move(alCancelar_);
    const auto c = hacerContinuacion();
    conCancelacion_ = static_cast<bool>(alCancelar);
    if (alCancelar && !tarea->ponerAlCancelar([alCancelar, c] { alCancelar(c); })) {
      // Already cancelled, and nothing handed out yet: start it and cancel
      // at once.
      conCancelacion_ = false;
      inicio(c);
      alCancelar(c);
      return;
    }
    inicio(c);
  }

  T await_resume() {
    if (conCancelacion_) c_->tarea->quitarAlCancelar();
    if constexpr (!std::is_void_v<T>) return std::move(*c_->valor);
  }

 private:
  Continuacion<T> hacerContinuacion() { return Continuacion<T>(c_); }

  std::function<void(Continuacion<T>)> inicio_;
  std::function<void(Continuacion<T>)> alCancelar_;
  std::shared_ptr<detalle::Compartido<Valor>> c_;
  bool conCancelacion_ = false;
};

template <class T>
EsperaDeContinuacion<T> conContinuacion(std::function<void(Continuacion<T>)> inicio,
                                        std::function<void(Continuacion<T>)> alCancelar = {}) {
  return EsperaDeContinuacion<T>(std::move(inicio), std::move(alCancelar));
}

// Moves the current task to another executor; it resumes there.
class CambioDeEjecutor {
 public:
  explicit CambioDeEjecutor(Ejecutor destino) : destino_(std::move(destino)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    auto* tarea = EstadoDeTarea::actual();
    if (!tarea) std::terminate();
    tarea->fijarEjecutor(std::move(destino_));
    tarea->reanudar(h);
  }
  void await_resume() const noexcept {}

 private:
  Ejecutor destino_;
};

inline CambioDeEjecutor cambiarA(Ejecutor destino) { return CambioDeEjecutor(std::move(destino)); }
// Swift's hop to the main actor: the task resumes on the main executor.
inline CambioDeEjecutor alPrincipal() { return CambioDeEjecutor(hiloPrincipal()); }
// Back to the shared pool.
inline CambioDeEjecutor alGrupo() { return CambioDeEjecutor(grupo()); }

// The executor the current task runs on.
inline Ejecutor ejecutorActual() {
  auto* t = EstadoDeTarea::actual();
  return t ? t->ejecutor() : grupo();
}

// Runs `f` on the main executor and returns to where the task was
// (MainActor.run).
template <class F>
auto enPrincipal(F f) -> Asincrono<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto anterior = ejecutorActual();
  co_await alPrincipal();
  if constexpr (std::is_void_v<R>) {
    std::exception_ptr error;
    try {
      f();
    } catch (...) {
      error = std::current_exception();
    }
    co_await cambiarA(anterior);
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<R> r;
    std::exception_ptr error;
    try {
      r.emplace(f());
    } catch (...) {
      error = std::current_exception();
    }
    co_await cambiarA(anterior);
    if (error) std::rethrow_exception(error);
    co_return std::move(*r);
  }
}

// Task.sleep: true when the whole time passed, false when the task was (or
// got) cancelled, which ends the sleep early.
Asincrono<bool> dormir(Duracion d);
Asincrono<bool> dormirHasta(Instante t);

}  // namespace zv::plataforma
