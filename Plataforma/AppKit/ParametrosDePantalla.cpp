#include "Plataforma/AppKit/ParametrosDePantalla.h"

#include <asio/post.hpp>
#include <string>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv::plataforma {

void avisarCambioDeParametrosDePantalla() {
  auto& centro = CentroDeNotificaciones::predeterminado();
  // Nothing is queued for a main thread nobody listens on.
  if (centro.observadores(cambioDeParametrosDePantalla) == 0) return;
  asio::post(hiloPrincipal(), [&centro] { centro.publicar({std::string(cambioDeParametrosDePantalla), {}}); });
}

}  // namespace zv::plataforma
