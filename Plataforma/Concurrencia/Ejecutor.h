#pragma once
// Executors of the process: the shared thread pool and the main thread.
// Every unit of work posted through them is counted, so that a test on the
// virtual clock can wait until the system has nothing left to do.

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace zv::plataforma {

using Ejecutor = asio::any_io_executor;

namespace detalle {
void sumarActividad() noexcept;
void restarActividad() noexcept;

// Wraps one unit of work so the activity count drops when it has run or,
// should it never run, when it is destroyed.
template <class F>
class TrabajoContado {
 public:
  explicit TrabajoContado(F f) : f_(std::move(f)) {}
  TrabajoContado(TrabajoContado&& otro) noexcept(std::is_nothrow_move_constructible_v<F>)
      : f_(std::move(otro.f_)), pendiente_(std::exchange(otro.pendiente_, false)) {}
  TrabajoContado& operator=(TrabajoContado&&) = delete;
  ~TrabajoContado() {
    if (pendiente_) restarActividad();
  }
  void operator()() {
    pendiente_ = false;
    struct Fin {
      ~Fin() { restarActividad(); }
    } fin;
    f_();
  }

 private:
  F f_;
  bool pendiente_ = true;
};
}  // namespace detalle

// An executor that never runs work inline and counts what it has queued.
template <class Interno>
class EjecutorContado {
 public:
  explicit EjecutorContado(Interno interno) noexcept : interno_(std::move(interno)) {}

  template <class F>
  void execute(F&& f) const {
    detalle::sumarActividad();
    asio::execution::execute(interno_, detalle::TrabajoContado<std::decay_t<F>>(std::forward<F>(f)));
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(interno_, asio::execution::context);
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  EjecutorContado require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  friend bool operator==(const EjecutorContado& a, const EjecutorContado& b) noexcept {
    return a.interno_ == b.interno_;
  }
  friend bool operator!=(const EjecutorContado& a, const EjecutorContado& b) noexcept {
    return !(a == b);
  }

 private:
  Interno interno_;
};

// The shared pool on which tasks and serial queues run.
Ejecutor grupo();

// The main thread (the Swift main actor). Work posted here runs only while a
// thread is inside correrHiloPrincipal().
Ejecutor hiloPrincipal();
asio::io_context& contextoPrincipal();
// Runs the main executor on the calling thread until detenerHiloPrincipal()
// or until `fin` is requested. A stop asked for while no run is in progress
// is kept for the next run; `fin` belongs to this run alone, so an owner that
// ends its own run through it never stops a later one.
void correrHiloPrincipal(std::stop_token fin = {});
void detenerHiloPrincipal();
bool enHiloPrincipal() noexcept;

// Hands the main executor to another event loop (the user interface's) that
// runs on the calling thread, which becomes the main thread. From then on
// each post to hiloPrincipal() calls `despertar` (from any thread, at most
// once until the loop pumps), which must make that loop call
// bombearHiloPrincipal() soon; detenerHiloPrincipal() calls `detener`, which
// must end that loop. Both are plain functions: they are read from any
// thread without a lock.
void cederHiloPrincipal(void (*despertar)(), void (*detener)());
// Back to correrHiloPrincipal(); the calling thread stops being the main one.
void recuperarHiloPrincipal();
// Runs what is ready on the main executor; main thread of a ceded executor.
// Returns how many handlers ran.
std::size_t bombearHiloPrincipal();

// Number of units of work queued or running on the counted executors.
std::int64_t actividadPendiente() noexcept;
// Blocks until no counted work is queued or running. Returns false when the
// activity did not cease within `limite` (a stuck test, not a normal path).
// The default only catches a hang: on a loaded machine one batch of a serial
// queue (a screen's first picture drawn and zeroed) has run for 19 s.
bool esperarInactividad(std::chrono::milliseconds limite = std::chrono::seconds(120));

}  // namespace zv::plataforma
