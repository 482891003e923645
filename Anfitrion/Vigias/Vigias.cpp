/*
 * Polls the pasteboard from a main-thread coroutine and forwards new copies to the session. Each
 * check compares the change count with the last one taken into account, then chooses between
 * offering files and sending text. Starting again replaces the running loop, and the object must
 * be owned by a shared_ptr for the loop's weak reference to work.
 */
#include "Anfitrion/Vigias/Vigias.h"

#include <cassert>
#include <string>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv {

namespace pl = plataforma;

Vigias::Vigias(std::function<void(const Mensaje&)> enviar, OfrecerArchivos ofrecerArchivos,
               MaximoDeMensaje maximoDeMensaje)
    : enviar_(std::move(enviar)),
      ofrecerArchivos_(std::move(ofrecerArchivos)),
      maximoDeMensaje_(std::move(maximoDeMensaje)),
      cambiosDelPortapapeles_(pl::Portapapeles::cuentaDeCambios()) {}

Vigias::~Vigias() { tarea_.cancelar(); }

void Vigias::iniciar() {
  assert(pl::enHiloPrincipal());
  tarea_.cancelar();
  tarea_ = pl::Tarea::iniciar(pl::hiloPrincipal(), [debil = weak_from_this()]() -> pl::Asincrono<void> {
    for (;;) {
      // An interrupted sleep is not an error: the check still runs once.
      co_await pl::dormir(intervalo);
      {
        // A watcher dropped without a cancel ends the loop too.
        auto yo = debil.lock();
        // The strong reference lives inside this block alone, so the loop does not keep the
        // watcher alive while it sleeps.
        if (!yo) co_return;
        yo->revisarPortapapeles();
      }
      if (pl::cancelada()) co_return;
    }
  });
}

void Vigias::detener() { tarea_.cancelar(); }

void Vigias::revisarPortapapeles() {
  assert(pl::enHiloPrincipal());
  const auto cambios = pl::Portapapeles::cuentaDeCambios();
  if (!activo_) {
    cambiosDelPortapapeles_ = cambios;
    return;
  }
  if (cambios == cambiosDelPortapapeles_) return;
  // Recorded before anything is read, so a copy that is empty or too large is not tried again at
  // the next check.
  cambiosDelPortapapeles_ = cambios;

  // Files win over the text the same copy may also have put there.
  if (auto archivos = pl::Portapapeles::leerURLsDeArchivo(); archivos && !archivos->empty()) {
    if (ofrecerArchivos_) ofrecerArchivos_(std::move(*archivos));
    return;
  }
  auto texto = pl::Portapapeles::texto();
  if (!texto) return;
  Mensaje mensaje{Mensaje::Portapapeles{std::move(*texto)}};
  // Measured on the encoded message, because the limit applies to what travels and not to the bare
  // text.
  const auto largo = mensaje.codificado().size();
  const auto maximo = (maximoDeMensaje_ ? maximoDeMensaje_() : std::nullopt).value_or(maximoPredeterminado);
  if (largo > maximo) {
    RegistroNucleo::diario().info("Portapapeles: el texto copiado ocupa " + std::to_string(largo) +
                                  " bytes y el visor admite hasta " + std::to_string(maximo) +
                                  " por mensaje; no se manda");
    return;
  }
  enviar_(mensaje);
}

}  // namespace zv
