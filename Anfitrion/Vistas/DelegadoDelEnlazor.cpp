#include "Anfitrion/Vistas/DelegadoDelEnlazor.h"

namespace zv {

DelegadoDelEnlazor::DelegadoDelEnlazor()
    : anfitrion(Anfitrion::crear()), presencia(PresenciaDelEnlazor::crear(anfitrion)) {}

void DelegadoDelEnlazor::alTerminarDeArrancar() { presencia->arrancarPresencia(); }

bool DelegadoDelEnlazor::alReabrir(bool) {
  // Here a reopen is another launch of the application: the user asked to
  // see it, in either place.
  if (anfitrion->lugar() == LugarDelEnlazor::dock)
    presencia->mostrarVentana();
  else
    presencia->mostrarPanel();
  return false;
}

std::shared_ptr<plataforma::Menu> DelegadoDelEnlazor::menuDelDock() {
  if (anfitrion->lugar() != LugarDelEnlazor::dock) return nullptr;
  return presencia->menuDelDock();
}

}  // namespace zv
