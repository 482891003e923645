/*
 * Creates event sources and reads or changes their two adjustable values, each held in its own
 * atomic, so setting both is not one atomic step.
 */
#include "Plataforma/Eventos/FuenteDeEventos.h"

#include "Plataforma/Eventos/MaquinaDeEventos.h"

namespace zv::plataforma {
namespace {
detalle::FallosContados& fallos() { return detalle::estadoDeEventos().fallosDeFuentes; }
}  // namespace

std::shared_ptr<FuenteDeEventos> FuenteDeEventos::crear(EstadoDeFuente estado) {
  // A pending test failure gives null here; building a FuenteDeEventos directly through its public
  // constructor skips this counter.
  if (fallos().tomar()) return nullptr;
  return std::make_shared<FuenteDeEventos>(estado);
}

void FuenteDeEventos::fijarIntervaloDeSupresionLocal(double segundos) { intervalo_.store(segundos); }
double FuenteDeEventos::intervaloDeSupresionLocal() const { return intervalo_.load(); }
void FuenteDeEventos::fijarDatosDeUsuario(std::int64_t datos) { datos_.store(datos); }
std::int64_t FuenteDeEventos::datosDeUsuario() const { return datos_.load(); }

void FuenteDeEventos::fallarCreaciones(int n) { fallos().fijar(n); }
void FuenteDeEventos::reiniciar() { fallos().fijar(0); }

}  // namespace zv::plataforma
