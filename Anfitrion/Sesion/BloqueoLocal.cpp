/*
 * Holds back the Mac's own input with an event tap that lasts as long as a BloqueoLocal, and
 * separately sets Caps Lock through the HID system. The constructor installs the tap on the main
 * run loop, filtrar() then decides on each event by its source process, and the destructor hands
 * the teardown to the main thread.
 */
#include "Anfitrion/Sesion/BloqueoLocal.h"

#include <unistd.h>

#include <string>

#include "Anfitrion/Sesion/LiberacionEnPrincipal.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/IOKit/SistemaHID.h"

namespace zv {
namespace {
namespace pl = plataforma;
}  // namespace

BloqueoLocal::BloqueoLocal() {
  tap_ = pl::TapDeEventos::crear(pl::UbicacionDeTap::hid, pl::ColocacionDeTap::alPrincipio,
                                 pl::OpcionDeTap::filtroActivo, mascara, &BloqueoLocal::filtrar,
                                 static_cast<std::intptr_t>(::getpid()));
  // Without a tap both pointers stay null, which bloqueado() reports and the destructor allows
  // for.
  if (!tap_) {
    RegistroNucleo::diario().error("No se pudo bloquear el teclado y el ratón de esta Mac");
    return;
  }
  fuente_ = tap_->crearFuenteDeBucle();
  fuente_->agregarAlBuclePrincipal();
  tap_->activar(true);
  RegistroNucleo::diario().info("Modo de privacidad: teclado y ratón de esta Mac bloqueados");
}

BloqueoLocal::~BloqueoLocal() {
  // The pointers move into the task because it may run after this object is gone.
  liberarEnElHiloPrincipal([tap = std::move(tap_), fuente = std::move(fuente_)] {
    if (tap) tap->activar(false);
    if (fuente) fuente->quitarDelBuclePrincipal();
    RegistroNucleo::diario().info("Modo de privacidad: teclado y ratón de esta Mac libres");
  });
}

pl::Evento* BloqueoLocal::filtrar(pl::TapDeEventos& tap, pl::TipoDeEvento tipo, pl::Evento& evento,
                                  std::intptr_t valorDeUsuario) {
  if (tipo == pl::TipoDeEvento::tapDesactivadoPorTiempo || tipo == pl::TipoDeEvento::tapDesactivadoPorElUsuario) {
    // A disabled tap delivers no further events, so this notice is the chance to switch it back
    // on.
    tap.activar(true);
    RegistroNucleo::diario().error(
        std::string("El sistema soltó el teclado y el ratón de esta Mac (") +
        (tipo == pl::TipoDeEvento::tapDesactivadoPorTiempo ? "tiempo agotado" : "entrada del usuario") +
        "); vuelven a bloquearse");
    return &evento;
  }
  // Returning null from an active tap discards the event. With process id 512, an event whose
  // source id is 512 passes and one with another id is dropped.
  return evento.campo(pl::CampoDeEvento::pidDeOrigen) == valorDeUsuario ? &evento : nullptr;
}

void fijarBloqMayus(bool encendido) {
  using pl::SistemaHID;
  const pl::ObjetoIO servicio = SistemaHID::servicioQueCoincide("IOHIDSystem");
  if (servicio == pl::ningunObjetoIO) return;
  pl::ObjetoIO conexion = pl::ningunObjetoIO;
  if (SistemaHID::abrir(servicio, SistemaHID::tipoDeConexionDeParametros, conexion) != pl::retornosIO::exito) {
    RegistroNucleo::diario().error("No se pudo abrir el teclado del sistema para Bloq Mayús");
    SistemaHID::liberar(servicio);
    return;
  }
  bool actual = false;
  const auto lectura = SistemaHID::leerEstadoDeBloqueo(conexion, SistemaHID::selectorBloqMayus, actual);
  // A state that cannot be read is set, so that the Mac ends as asked.
  if (lectura != pl::retornosIO::exito || actual != encendido) {
    const auto codigo = SistemaHID::fijarEstadoDeBloqueo(conexion, SistemaHID::selectorBloqMayus, encendido);
    RegistroNucleo::diario().info(std::string("Bloq Mayús ") + (encendido ? "encendido" : "apagado") + ": " +
                                  std::to_string(codigo));
  }
  // Both handles must be released by hand; the failed-open path above has only the service to
  // free.
  SistemaHID::cerrar(conexion);
  SistemaHID::liberar(servicio);
}

}  // namespace zv
