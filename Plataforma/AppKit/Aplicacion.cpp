#include "Plataforma/AppKit/Aplicacion.h"

#include <asio/post.hpp>
#include <atomic>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv::plataforma {
namespace {
std::atomic<bool> enCurso{false};
}  // namespace

void Aplicacion::terminar() {
  asio::post(hiloPrincipal(), [] {
    if (enCurso.exchange(true)) return;
    CentroDeNotificaciones::predeterminado().publicar({notificacionAlTerminar, {}});
    // Observers on the main queue had their delivery queued just now; the
    // loop ends after them.
    asio::post(hiloPrincipal(), [] { detenerHiloPrincipal(); });
  });
}

bool Aplicacion::terminando() { return enCurso.load(); }

void Aplicacion::reiniciar() { enCurso = false; }

}  // namespace zv::plataforma
