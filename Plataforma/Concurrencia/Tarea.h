#pragma once
// Tarea: a running coroutine with cooperative cancellation (Swift's Task).
// The owner keeps the handle; dropping the handle neither cancels nor stops
// the task, as in Swift.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Plataforma/Concurrencia/Asincrono.h"

namespace zv::plataforma {

class Tarea {
 public:
  Tarea() = default;

  // Starts `cuerpo` (a callable returning Asincrono<void>) on `ejecutor`.
  // The callable is kept alive until the coroutine ends, so a lambda's
  // captures stay valid for the whole body.
  template <class F>
  static Tarea iniciar(Ejecutor ejecutor, F cuerpo) {
    return iniciarFuncion(std::move(ejecutor), std::move_only_function<Asincrono<void>()>(std::move(cuerpo)));
  }
  template <class F>
  static Tarea iniciar(F cuerpo) {
    return iniciar(grupo(), std::move(cuerpo));
  }

  bool valida() const noexcept { return static_cast<bool>(e_); }
  explicit operator bool() const noexcept { return valida(); }

  void cancelar() const;
  bool cancelada() const;
  bool terminada() const;

  // Waits for the end of the task (not cancelled by the waiter's own
  // cancellation, as awaiting a Swift task's value). Rethrows what escaped
  // the body.
  Asincrono<void> esperar() const;
  // The same from a thread that is not one of the executors' (tests, exit).
  void esperarBloqueando() const;

  struct Estado;

 private:
  static Tarea iniciarFuncion(Ejecutor ejecutor, std::move_only_function<Asincrono<void>()> cuerpo);
  explicit Tarea(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
  std::shared_ptr<Estado> e_;
};

// Starts `cuerpo` as a task and blocks the calling thread until it ends,
// returning its value. For tests and for the program's outermost layer only.
template <class F>
auto ejecutarYEsperar(F cuerpo, Ejecutor ejecutor = grupo()) {
  using R = decltype(std::declval<F&>()().await_resume());
  if constexpr (std::is_void_v<R>) {
    auto t = Tarea::iniciar(std::move(ejecutor), [c = std::move(cuerpo)]() mutable -> Asincrono<void> {
      co_await c();
    });
    t.esperarBloqueando();
  } else {
    auto resultado = std::make_shared<std::optional<R>>();
    auto t = Tarea::iniciar(std::move(ejecutor),
                            [c = std::move(cuerpo), resultado]() mutable -> Asincrono<void> {
                              resultado->emplace(co_await c());
                            });
    t.esperarBloqueando();
    return std::move(**resultado);
  }
}

}  // namespace zv::plataforma
