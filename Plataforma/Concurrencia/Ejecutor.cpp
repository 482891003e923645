#include "Plataforma/Concurrencia/Ejecutor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/require.hpp>

namespace zv::plataforma {
namespace {

struct Actividad {
  std::atomic<std::int64_t> pendientes{0};
  std::mutex candado;
  std::condition_variable cambio;
};

// Never destroyed: pool threads may still finish work while statics go away.
Actividad& actividad() {
  static Actividad* a = new Actividad;
  return *a;
}

struct Hilos {
  Hilos() : pool(tamanoDelGrupo()) {}
  static std::size_t tamanoDelGrupo() {
    // Generous: blocking calls (sync on a queue, a codec) must not starve it.
    return std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency());
  }
  asio::thread_pool pool;
};

// Never destroyed either: queues that live as long as the process (the
// log's writer, the clock's timers) still post to it while statics go away.
Hilos& hilos() {
  actividad();
  static Hilos* h = new Hilos;
  return *h;
}

struct Principal {
  asio::io_context contexto{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guardia;
  std::atomic<std::thread::id> hilo{};
  // A stop asked for before the run began (or while it was starting) still
  // counts, and none is left over for the next run.
  std::atomic<bool> detencionPedida{false};
  // Set while another loop drives the context (cederHiloPrincipal).
  std::atomic<void (*)()> despertar{nullptr};
  std::atomic<void (*)()> detener{nullptr};
  // One wake-up in flight is enough: the pump runs everything ready.
  std::atomic<bool> despertando{false};
};

// Never destroyed, like the pool: a task sleeping on the main executor when
// main returns is resumed by a timer thread that outlives the statics.
Principal& principal() {
  actividad();
  static Principal* p = new Principal;
  return *p;
}

}  // namespace

namespace detalle {
void sumarActividad() noexcept { actividad().pendientes.fetch_add(1, std::memory_order_relaxed); }

void restarActividad() noexcept {
  auto& a = actividad();
  if (a.pendientes.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard bloqueo(a.candado);
    a.cambio.notify_all();
  }
}
}  // namespace detalle

Ejecutor grupo() {
  static const Ejecutor* e =
      new Ejecutor(EjecutorContado(asio::require(hilos().pool.get_executor(), asio::execution::blocking.never)));
  return *e;
}

asio::io_context& contextoPrincipal() { return principal().contexto; }

namespace {
void despertarAlPrincipal() noexcept {
  auto& p = principal();
  auto despertar = p.despertar.load(std::memory_order_acquire);
  if (despertar && !p.despertando.exchange(true, std::memory_order_acq_rel)) despertar();
}

// The main thread's executor: counted, and waking a foreign loop that
// drives the context once the work is queued.
class EjecutorPrincipal {
 public:
  using Interno = decltype(asio::require(std::declval<asio::io_context&>().get_executor(),
                                         asio::execution::blocking.never));
  explicit EjecutorPrincipal(Interno interno) noexcept : contado_(std::move(interno)) {}

  template <class F>
  void execute(F&& f) const {
    contado_.execute(std::forward<F>(f));
    despertarAlPrincipal();
  }
  asio::execution_context& query(asio::execution::context_t c) const noexcept { return contado_.query(c); }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  EjecutorPrincipal require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  friend bool operator==(const EjecutorPrincipal& a, const EjecutorPrincipal& b) noexcept {
    return a.contado_ == b.contado_;
  }
  friend bool operator!=(const EjecutorPrincipal& a, const EjecutorPrincipal& b) noexcept { return !(a == b); }

 private:
  EjecutorContado<Interno> contado_;
};
}  // namespace

Ejecutor hiloPrincipal() {
  static const Ejecutor* e = new Ejecutor(
      EjecutorPrincipal(asio::require(principal().contexto.get_executor(), asio::execution::blocking.never)));
  return *e;
}

void correrHiloPrincipal(std::stop_token fin) {
  auto& p = principal();
  p.hilo = std::this_thread::get_id();
  p.contexto.restart();
  p.guardia.emplace(p.contexto.get_executor());
  {
    // After the restart: a request made earlier stops the context here, at
    // registration, and run() returns at once.
    std::stop_callback alPedirElFin(fin, [&p] { p.contexto.stop(); });
    if (!p.detencionPedida) p.contexto.run();
  }
  // The guard goes here, on this thread: a reset posted to the context would
  // be left queued by the stop and drop the guard of the next run.
  p.guardia.reset();
  p.detencionPedida = false;
  p.hilo = std::thread::id{};
}

void detenerHiloPrincipal() {
  auto& p = principal();
  if (auto detener = p.detener.load(std::memory_order_acquire)) {
    detener();
    return;
  }
  p.detencionPedida = true;
  p.contexto.stop();
}

void cederHiloPrincipal(void (*despertar)(), void (*detener)()) {
  auto& p = principal();
  p.hilo = std::this_thread::get_id();
  p.contexto.restart();
  // Keeps poll() from stopping the context when it runs out of work.
  p.guardia.emplace(p.contexto.get_executor());
  p.despertando = false;
  p.detener.store(detener, std::memory_order_release);
  p.despertar.store(despertar, std::memory_order_release);
  // Work queued before the hand-over runs at the loop's first pump.
  despertarAlPrincipal();
}

void recuperarHiloPrincipal() {
  auto& p = principal();
  p.despertar.store(nullptr, std::memory_order_release);
  p.detener.store(nullptr, std::memory_order_release);
  p.guardia.reset();
  p.hilo = std::thread::id{};
}

std::size_t bombearHiloPrincipal() {
  auto& p = principal();
  // Cleared first: a post that lands while the pump runs wakes it again.
  p.despertando.store(false, std::memory_order_release);
  return p.contexto.poll();
}

bool enHiloPrincipal() noexcept {
  return principal().hilo.load() == std::this_thread::get_id();
}

std::int64_t actividadPendiente() noexcept {
  return actividad().pendientes.load(std::memory_order_acquire);
}

bool esperarInactividad(std::chrono::milliseconds limite) {
  auto& a = actividad();
  if (enHiloPrincipal() && principal().despertar.load(std::memory_order_acquire)) {
    // The waiter is the loop that runs the main executor: it runs that work
    // itself while the rest settles, instead of waiting on itself.
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (a.pendientes.load(std::memory_order_acquire) != 0) {
      if (bombearHiloPrincipal() != 0) continue;
      if (std::chrono::steady_clock::now() >= fin) return false;
      std::unique_lock bloqueo(a.candado);
      a.cambio.wait_for(bloqueo, std::chrono::microseconds(200));
    }
    return true;
  }
  std::unique_lock bloqueo(a.candado);
  return a.cambio.wait_for(bloqueo, limite, [&] {
    return a.pendientes.load(std::memory_order_acquire) == 0;
  });
}

}  // namespace zv::plataforma
