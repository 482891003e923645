#include "Anfitrion/Vistas/DelegadoDelEnlazor.h"

namespace zv {

DelegadoDelEnlazor::DelegadoDelEnlazor()
    : anfitrion(Anfitrion::crear()), presencia(PresenciaDelEnlazor::crear(anfitrion)) {}

void DelegadoDelEnlazor::alTerminarDeArrancar() { presencia->arrancarPresencia(); }

bool DelegadoDelEnlazor::alReabrir(bool) {
  if (anfitrion->lugar() == LugarDelEnlazor::dock) presencia->mostrarVentana();
  return false;
}

std::shared_ptr<plataforma::Menu> DelegadoDelEnlazor::menuDelDock() {
  if (anfitrion->lugar() != LugarDelEnlazor::dock) return nullptr;
  return presencia->menuDelDock();
}

}  // namespace zv
