/*
 * Forwards display reconfiguration callbacks, each paired with its data pointer, and counts
 * registration requests; the count rises before the outcome is known and removal never lowers it.
 */
#include "Plataforma/Pantallas/AvisosDePantallas.h"

#include <atomic>

#include "Plataforma/Pantallas/MaquinaDePantallas.h"

namespace zv::plataforma {
namespace {
std::atomic<int> registros{0};
}  // namespace

EstadoCG AvisosDePantallas::registrar(FuncionDeReconfiguracion funcion, void* datos) {
  ++registros;
  return detalle::registrarAviso({funcion, datos});
}

int AvisosDePantallas::registrosPedidos() { return registros.load(); }

EstadoCG AvisosDePantallas::quitar(FuncionDeReconfiguracion funcion, void* datos) {
  return detalle::quitarAviso({funcion, datos});
}

}  // namespace zv::plataforma
