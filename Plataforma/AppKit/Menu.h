#pragma once
// Menus (NSMenu, NSMenuItem) and the application's main menu, as a model:
// items with titles, actions, key equivalents and their enabled state, and
// the delivery of a key-down event as a key equivalent
// (performKeyEquivalent:). Main thread only.
//
// A menu-bar-only application shows no menu bar, and Linux desktops have no
// global one, so the main menu exists here as this model, which the host
// fills and tests inspect; the user's Control-key presses in any window of
// the application reach it as key equivalents (Plataforma/Interfaz).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::plataforma {

// NSEventModifierFlagCommand.
inline constexpr std::uint64_t modificadorComando = 0x100000;
// The modifier bits that take part in a key equivalent.
inline constexpr std::uint64_t mascaraDeModificadores = 0xFF0000;

// A key-down event (NSEvent of type keyDown, 10).
struct EventoDeTecla {
  std::uint64_t modificadores = 0;
  std::string caracteres;
  std::string caracteresSinModificadores;
  bool repetido = false;
  std::uint16_t codigoDeTecla = 0;
  double momento = 0;  // seconds of system uptime
};

class Menu;

struct ElementoDeMenu {
  std::string titulo;
  std::function<void()> accion;
  // keyEquivalent ("" for none) and its modifier mask.
  std::string equivalente;
  std::uint64_t modificadores = modificadorComando;
  bool habilitado = true;
  std::shared_ptr<Menu> submenu;
};

class Menu {
 public:
  explicit Menu(std::string titulo = {}) : titulo(std::move(titulo)) {}

  std::string titulo;
  std::vector<ElementoDeMenu> elementos;
  // autoenablesItems; without it each item's `habilitado` holds as set.
  bool habilitarSolo = true;

  ElementoDeMenu& agregar(ElementoDeMenu elemento);
  // performKeyEquivalent: the first enabled item, here or in a submenu,
  // whose equivalent and modifiers match runs its action; true when one did.
  bool realizarEquivalenteDeTecla(const EventoDeTecla& evento);
  // The first item with that title, here or in a submenu.
  const ElementoDeMenu* buscar(const std::string& titulo) const;
};

// NSApp.mainMenu.
class MenuPrincipal {
 public:
  static std::shared_ptr<Menu> actual();
  static void fijar(std::shared_ptr<Menu> menu);
  // No main menu (tests).
  static void reiniciar() { fijar(nullptr); }
};

}  // namespace zv::plataforma
