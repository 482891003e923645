#pragma once
// Runs a callable on the main executor and waits for its result, for tests
// of code bound to the main thread. A HiloPrincipalDePrueba must be running.

#include <asio/post.hpp>
#include <future>
#include <type_traits>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv::pruebas {

template <class F>
auto enHiloPrincipal(F&& f) -> std::invoke_result_t<F&> {
  std::packaged_task<std::invoke_result_t<F&>()> tarea(std::forward<F>(f));
  auto futuro = tarea.get_future();
  asio::post(plataforma::hiloPrincipal(), [&tarea] { tarea(); });
  return futuro.get();
}

}  // namespace zv::pruebas
