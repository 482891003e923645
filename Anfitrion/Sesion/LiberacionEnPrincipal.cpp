/*
 * A caller already on the main thread returns with the release done; any other does not wait for
 * it.
 */
#include "Anfitrion/Sesion/LiberacionEnPrincipal.h"

#include <asio/post.hpp>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv {

void liberarEnElHiloPrincipal(std::function<void()> liberacion) {
  if (plataforma::enHiloPrincipal()) {
    liberacion();
    return;
  }
  asio::post(plataforma::hiloPrincipal(), std::move(liberacion));
}

}  // namespace zv
