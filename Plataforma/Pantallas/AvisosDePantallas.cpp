#include "Plataforma/Pantallas/AvisosDePantallas.h"

#include "Plataforma/Pantallas/MaquinaDePantallas.h"

namespace zv::plataforma {

EstadoCG AvisosDePantallas::registrar(FuncionDeReconfiguracion funcion, void* datos) {
  return detalle::registrarAviso({funcion, datos});
}

EstadoCG AvisosDePantallas::quitar(FuncionDeReconfiguracion funcion, void* datos) {
  return detalle::quitarAviso({funcion, datos});
}

}  // namespace zv::plataforma
