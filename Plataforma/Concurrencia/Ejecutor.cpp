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
};

Principal& principal() {
  actividad();
  static Principal p;
  return p;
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
  static const Ejecutor e = EjecutorContado(
      asio::require(hilos().pool.get_executor(), asio::execution::blocking.never));
  return e;
}

asio::io_context& contextoPrincipal() { return principal().contexto; }

Ejecutor hiloPrincipal() {
  static const Ejecutor e = EjecutorContado(
      asio::require(principal().contexto.get_executor(), asio::execution::blocking.never));
  return e;
}

void correrHiloPrincipal() {
  auto& p = principal();
  p.hilo = std::this_thread::get_id();
  p.contexto.restart();
  p.guardia.emplace(p.contexto.get_executor());
  if (!p.detencionPedida) p.contexto.run();
  // The guard goes here, on this thread: a reset posted to the context would
  // be left queued by the stop and drop the guard of the next run.
  p.guardia.reset();
  p.detencionPedida = false;
  p.hilo = std::thread::id{};
}

void detenerHiloPrincipal() {
  auto& p = principal();
  p.detencionPedida = true;
  p.contexto.stop();
}

bool enHiloPrincipal() noexcept {
  return principal().hilo.load() == std::this_thread::get_id();
}

std::int64_t actividadPendiente() noexcept {
  return actividad().pendientes.load(std::memory_order_acquire);
}

bool esperarInactividad(std::chrono::milliseconds limite) {
  auto& a = actividad();
  std::unique_lock bloqueo(a.candado);
  return a.cambio.wait_for(bloqueo, limite, [&] {
    return a.pendientes.load(std::memory_order_acquire) == 0;
  });
}

}  // namespace zv::plataforma
