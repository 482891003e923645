#pragma once
// The Accessibility interface (AXIsProcessTrusted, AXUIElement...) over a
// simulated Mac: a tree of elements per application process, the
// system-wide element with the focused element, messaging time-outs and
// applications that do not answer. Thread-safe.
//
// Trust is the accessibility permission of Permisos; untrusted, every call
// answers apiDesactivada. A call times out (noSePuedeCompletar, at once,
// with no real waiting) when its element is slower to answer than the
// element's time-out (its own, else the one set on the system-wide element,
// else the system's 6 s), or when its application does not answer at all.
// The latest 4096 calls are recorded, with
// whether each ran on the main thread; a host polling Accessibility for days
// keeps only those.
//
// Built in: an application element's "AXFrontmost" reads whether it is the
// front application, and setting it true brings it to the front of
// EspacioDeTrabajo. The default machine gives the Finder a menu bar whose
// Edit menu has "Start Dictation…", which pressing turns into "Stop
// Dictation" and back.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Plataforma/Accesibilidad/ValorDeAccesibilidad.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv::plataforma {

// AXIsProcessTrusted.
bool procesoConfiable();
// AXUIElementCreateSystemWide.
ElementoAX elementoDelSistema();
// AXUIElementCreateApplication.
ElementoAX elementoDeAplicacion(int pid);
// AXUIElementSetMessagingTimeout; 0 goes back to the default. On the
// system-wide element it applies to every element without its own.
ErrorAX fijarTiempoDeEspera(const ElementoAX& elemento, float segundos);
// AXUIElementCopyAttributeValue.
std::expected<ValorAX, ErrorAX> copiarAtributo(const ElementoAX& elemento, std::string_view atributo);
// AXUIElementIsAttributeSettable.
std::expected<bool, ErrorAX> esAtributoFijable(const ElementoAX& elemento, std::string_view atributo);
// AXUIElementSetAttributeValue.
ErrorAX fijarAtributo(const ElementoAX& elemento, std::string_view atributo, const ValorAX& valor);
// AXUIElementCopyParameterizedAttributeValue.
std::expected<ValorAX, ErrorAX> copiarAtributoParametrizado(const ElementoAX& elemento, std::string_view atributo,
                                                            const ValorAX& parametro);
// AXUIElementPerformAction.
ErrorAX realizarAccion(const ElementoAX& elemento, std::string_view accion);

// One call made through the interface above.
struct LlamadaAX {
  std::string operacion;  // "copiarAtributo", "realizarAccion", ...
  ElementoAX elemento;
  std::string nombre;  // attribute or action
  bool enHiloPrincipal = false;
};

class ArbolDeAccesibilidad {
 public:
  using Parametrizado = std::function<std::expected<ValorAX, ErrorAX>(const ValorAX&)>;
  using Accion = std::function<ErrorAX()>;

  // The default machine, no call recorded, no time-out set.
  static void reiniciar();
  // A new element in the tree of `pid`.
  static ElementoAX agregarElemento(int pid);
  static void fijarValor(const ElementoAX& elemento, std::string atributo, ValorAX valor, bool fijable = false);
  static void fijarFijable(const ElementoAX& elemento, std::string atributo, bool fijable);
  // Every call on that attribute answers `error`.
  static void fijarError(const ElementoAX& elemento, std::string atributo, ErrorAX error);
  static void quitarAtributo(const ElementoAX& elemento, std::string_view atributo);
  static void fijarParametrizado(const ElementoAX& elemento, std::string atributo, Parametrizado respuesta);
  // The action runs outside the tree's lock, so it may change the tree.
  static void fijarAccion(const ElementoAX& elemento, std::string accion, Accion efecto);
  // "AXPress" swaps the element's "AXTitle" between the two titles.
  static void hacerAlternable(const ElementoAX& elemento, std::string titulo, std::string otro);
  // How long the element takes to answer.
  static void fijarDemora(const ElementoAX& elemento, Duracion demora);
  // An application that answers nothing (hung).
  static void fijarSinRespuesta(int pid, bool sinRespuesta);
  // The system-wide "AXFocusedUIElement"; absent: nothing has the focus.
  static void fijarFoco(std::optional<ElementoAX> elemento);
  static std::optional<float> tiempoDeEspera(const ElementoAX& elemento);
  // The recorded calls, oldest first.
  static std::vector<LlamadaAX> llamadas();
  static void vaciarLlamadas();

  // A menu bar as AppKit shows it: "AXMenuBar" of the application, whose
  // children are the top-level menu-bar items, each with one child menu
  // holding the items. Each item has its "AXTitle".
  struct MenuSimulado {
    std::string titulo;
    std::vector<std::string> elementos;
  };
  struct BarraDeMenus {
    ElementoAX barra;
    std::vector<ElementoAX> menus;                   // the menu-bar items
    std::vector<std::vector<ElementoAX>> elementos;  // the items of each menu
  };
  static BarraDeMenus crearBarraDeMenus(int pid, const std::vector<MenuSimulado>& menus);
};

}  // namespace zv::plataforma
