#include "Plataforma/AppKit/Aplicacion.h"

#include <asio/post.hpp>
#include <atomic>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv::plataforma {
namespace {
std::atomic<bool> enCurso{false};
// Set by the request itself, before the main thread gets to it: whoever
// asks from now on hears that the application is on its way out.
std::atomic<bool> pedida{false};
}  // namespace

void Aplicacion::terminar() {
  pedida = true;
  asio::post(hiloPrincipal(), [] {
    if (enCurso.exchange(true)) return;
    CentroDeNotificaciones::predeterminado().publicar({notificacionAlTerminar, {}});
    // Observers on the main queue had their delivery queued just now; the
    // loop ends after them.
    asio::post(hiloPrincipal(), [] { detenerHiloPrincipal(); });
  });
}

bool Aplicacion::terminando() { return pedida.load(); }

void Aplicacion::reiniciar() {
  enCurso = false;
  pedida = false;
}

}  // namespace zv::plataforma
