#pragma once
// Reads the next element of a Flujo from a plain test thread, with a real
// time limit so that a missing event fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "Plataforma/Concurrencia/Flujo.h"
#include "Plataforma/Concurrencia/Tarea.h"

namespace zv::pruebas {

// The next element, or nothing at the end of the stream. When nothing comes
// within `limite` the test fails and nothing is returned (the stream is then
// ended, as cancelling its reader does).
template <class T>
std::optional<T> siguiente(plataforma::Flujo<T>& flujo, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  struct Resultado {
    std::mutex m;
    std::condition_variable cv;
    bool listo = false;
    std::optional<T> valor;
  };
  auto r = std::make_shared<Resultado>();
  auto tarea = plataforma::Tarea::iniciar([&flujo, r]() -> plataforma::Asincrono<void> {
    auto v = co_await flujo.siguiente();
    std::lock_guard b(r->m);
    r->valor = std::move(v);
    r->listo = true;
    r->cv.notify_all();
  });
  bool aTiempo;
  {
    std::unique_lock b(r->m);
    aTiempo = r->cv.wait_for(b, limite, [&] { return r->listo; });
  }
  if (!aTiempo) {
    ADD_FAILURE() << "no llegó nada a tiempo";
    tarea.cancelar();
  }
  tarea.esperarBloqueando();
  return std::move(r->valor);
}

}  // namespace zv::pruebas
