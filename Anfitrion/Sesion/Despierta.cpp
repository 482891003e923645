/*
 * Takes the display assertion directly and the activity one through the same call that later
 * renews it, keeping both ids for the destructor.
 */
#include "Anfitrion/Sesion/Despierta.h"

namespace zv {

namespace pl = plataforma;

Despierta::Despierta() {
  // Results are not looked at: a refusal leaves the id at 0.
  pl::AsercionesDeEnergia::crearConNombre(pl::asercionSinReposoDePantalla, pl::nivelDeAsercionEncendido,
                                          nombreDeLaAsercion, asercion_);
  redeclararActividad();
}

Despierta::~Despierta() {
  // Checked one by one, since either may have been refused while the other was granted.
  if (asercion_ != pl::ningunaAsercion) pl::AsercionesDeEnergia::liberar(asercion_);
  if (actividad_ != pl::ningunaAsercion) pl::AsercionesDeEnergia::liberar(actividad_);
}

void Despierta::redeclararActividad() {
  pl::AsercionesDeEnergia::declararActividadDelUsuario(nombreDeLaActividad, pl::TipoDeActividad::local, actividad_);
}

}  // namespace zv
