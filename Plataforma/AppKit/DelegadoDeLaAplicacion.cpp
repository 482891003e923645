/*
 * Keeps one weak reference to the delegate and forwards AppKit's played calls to it, with a
 * default answer when it was never set or is already destroyed.
 */
#include "Plataforma/AppKit/DelegadoDeLaAplicacion.h"

namespace zv::plataforma {
namespace {
std::weak_ptr<DelegadoDeLaAplicacion>& elDelegado() {
  static std::weak_ptr<DelegadoDeLaAplicacion> d;
  return d;
}
}  // namespace

void AplicacionCompartida::fijarDelegado(std::weak_ptr<DelegadoDeLaAplicacion> delegado) {
  elDelegado() = std::move(delegado);
}

std::shared_ptr<DelegadoDeLaAplicacion> AplicacionCompartida::delegado() { return elDelegado().lock(); }

void AplicacionCompartida::terminarDeArrancar() {
  // The locked pointer keeps the delegate alive until its call returns.
  if (auto d = delegado()) d->alTerminarDeArrancar();
}

bool AplicacionCompartida::reabrir(bool hayVentanasVisibles) {
  auto d = delegado();
  return d ? d->alReabrir(hayVentanasVisibles) : true;
}

std::shared_ptr<Menu> AplicacionCompartida::menuDelDock() {
  auto d = delegado();
  return d ? d->menuDelDock() : nullptr;
}

}  // namespace zv::plataforma
