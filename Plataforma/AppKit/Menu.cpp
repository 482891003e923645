/*
 * Searches a tree of menus depth first, for the item a key press triggers or for a title, and
 * holds the one shared main menu.
 */
#include "Plataforma/AppKit/Menu.h"

namespace zv::plataforma {

ElementoDeMenu& Menu::agregar(ElementoDeMenu elemento) {
  elementos.push_back(std::move(elemento));
  // The reference points into the vector, so a later agregar may invalidate it.
  return elementos.back();
}

bool Menu::realizarEquivalenteDeTecla(const EventoDeTecla& evento) {
  const auto modificadores = evento.modificadores & mascaraDeModificadores;
  for (auto& e : elementos) {
    if (e.submenu) {
      // Kept alive: the action may replace the menu.
      auto submenu = e.submenu;
      if (submenu->realizarEquivalenteDeTecla(evento)) return true;
      // An item with a submenu only passes the event down; its own equivalent and action are not
      // tried.
      continue;
    }
    if (e.equivalente.empty() || !e.habilitado || !e.accion) continue;
    if (e.equivalente != evento.caracteresSinModificadores || e.modificadores != modificadores) continue;
    // Copied so that the function outlives its item if the action edits `elementos`.
    auto accion = e.accion;
    accion();
    return true;
  }
  return false;
}

const ElementoDeMenu* Menu::buscar(const std::string& t) const {
  for (const auto& e : elementos) {
    if (e.titulo == t) return &e;
    if (e.submenu)
      if (auto* en = e.submenu->buscar(t)) return en;
  }
  return nullptr;
}

namespace {
std::shared_ptr<Menu>& principal() {
  static std::shared_ptr<Menu> m;
  return m;
}
}  // namespace

std::shared_ptr<Menu> MenuPrincipal::actual() { return principal(); }
void MenuPrincipal::fijar(std::shared_ptr<Menu> menu) { principal() = std::move(menu); }

}  // namespace zv::plataforma
