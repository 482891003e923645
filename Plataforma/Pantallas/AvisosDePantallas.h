#pragma once
// Display reconfiguration callbacks (CGDisplayRegisterReconfigurationCallback,
// CGDisplayRemoveReconfigurationCallback). Thread-safe to register; the
// callbacks run on the main executor.
//
// For each display a change touches, every registered callback is called
// first with cambioDePantalla::comienzo and then, once the change is made,
// with what changed.

#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv::plataforma {

using FuncionDeReconfiguracion = void (*)(IdDePantalla pantalla, BanderasDeCambio banderas, void* datos);

class AvisosDePantallas {
 public:
  // A pair already registered is not added twice.
  static EstadoCG registrar(FuncionDeReconfiguracion funcion, void* datos);
  static EstadoCG quitar(FuncionDeReconfiguracion funcion, void* datos);

  // How many registrations were asked for since the process started (tests).
  static int registrosPedidos();
};

}  // namespace zv::plataforma
