/*
 * Reports on one simulated process through a record shared with the workspace, so that several
 * views of a process agree and a view still works after its process has left the workspace's list.
 * The launch data is read without a lock, while the flags that change are read and written under
 * the workspace's lock. Front and activation requests go to EspacioDeTrabajo by pid.
 */
#include "Plataforma/AppKit/AplicacionEnEjecucion.h"

#include "Plataforma/AppKit/EspacioDeTrabajo.h"

namespace zv::plataforma {

AplicacionEnEjecucion::AplicacionEnEjecucion(std::shared_ptr<detalle::ProcesoSimulado> proceso)
    : proceso_(std::move(proceso)) {}

int AplicacionEnEjecucion::pid() const noexcept { return proceso_->pid; }
std::optional<std::string> AplicacionEnEjecucion::identificador() const { return proceso_->datos.identificador; }
std::optional<std::string> AplicacionEnEjecucion::nombreLocalizado() const { return proceso_->datos.nombre; }
PoliticaDeActivacion AplicacionEnEjecucion::politicaDeActivacion() const { return proceso_->datos.politica; }
std::optional<Fecha> AplicacionEnEjecucion::fechaDeLanzamiento() const { return proceso_->datos.lanzada; }
std::shared_ptr<const Imagen> AplicacionEnEjecucion::icono() const { return proceso_->datos.icono; }

bool AplicacionEnEjecucion::terminada() const {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  return proceso_->terminada;
}

bool AplicacionEnEjecucion::oculta() const {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  return proceso_->oculta;
}

// The lock is not taken here: esLaDelFrente takes the same non-recursive mutex, and holding it
// across the call would deadlock.
bool AplicacionEnEjecucion::activa() const { return EspacioDeTrabajo::esLaDelFrente(proceso_->pid); }

bool AplicacionEnEjecucion::activar(std::uint32_t opciones) {
  return EspacioDeTrabajo::activarDesdeAplicacion(proceso_->pid, opciones);
}

bool AplicacionEnEjecucion::mostrar() {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  if (proceso_->terminada) return false;
  proceso_->oculta = false;
  return true;
}

bool AplicacionEnEjecucion::ocultar() {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  if (proceso_->terminada) return false;
  proceso_->oculta = true;
  return true;
}

}  // namespace zv::plataforma
