/*
 * Reads the current keyboard layout and hands it to the session's send closure, at the start and
 * on each input-source notification, which arrives on the main thread. The object must be held by
 * a shared_ptr before it is started, since the observer keeps a weak reference to it.
 */
#include "Anfitrion/Vigias/VigiaDelTeclado.h"

#include <cassert>
#include <string>

#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/LectorDeDistribucion.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Teclado/FuentesDeEntrada.h"

namespace zv {

namespace pl = plataforma;

VigiaDelTeclado::VigiaDelTeclado(std::function<void(const Mensaje&)> enviar) : enviar_(std::move(enviar)) {}

VigiaDelTeclado::~VigiaDelTeclado() { detener(); }

void VigiaDelTeclado::iniciar() {
  // Drops an earlier registration first, so starting twice leaves one observer and a change sends
  // one message.
  detener();
  observador_ = pl::CentroDeNotificaciones::distribuido().agregarObservador(
      pl::FuentesDeEntrada::notificacionDeCambio, pl::hiloPrincipal(),
      [debil = weak_from_this()](const pl::Notificacion&) {
        assert(pl::enHiloPrincipal());
        if (auto yo = debil.lock()) yo->enviarDistribucion();
      });
  enviarDistribucion();
}

void VigiaDelTeclado::detener() {
  if (observador_) pl::CentroDeNotificaciones::distribuido().quitarObservador(*observador_);
  observador_.reset();
}

void VigiaDelTeclado::enviarDistribucion() {
  auto distribucion = LectorDeDistribucion::leer();
  if (!distribucion) {
    RegistroNucleo::diario().info("Distribución del teclado: la fuente actual no da datos uchr");
    return;
  }
  // Logged before the send, which moves the name and the keys out of the layout.
  RegistroNucleo::diario().info("Distribución del teclado: " + distribucion->nombre + ", " +
                                std::to_string(distribucion->teclas.size()) + " teclas");
  enviar_(Mensaje::DistribucionDelTeclado{std::move(*distribucion)});
}

}  // namespace zv
