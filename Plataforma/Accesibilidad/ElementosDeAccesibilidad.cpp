/*
 * Answers Accessibility calls from one in-memory machine, a map from elements to nodes that hold
 * attributes, callbacks, delays and time-outs, all guarded by a single lock. Reads, writes and
 * actions are recorded first, then checked for permission, a hung application and a delay, and
 * only then looked up in the node. The ArbolDeAccesibilidad functions prepare what those calls
 * will find and are not recorded themselves. The lock is not recursive, so stored callbacks and
 * the front-application calls to EspacioDeTrabajo run after it is released.
 */
#include "Plataforma/Accesibilidad/ElementosDeAccesibilidad.h"

#include <map>
#include <mutex>
#include <set>

#include "Plataforma/AppKit/EspacioDeTrabajo.h"
#include "Plataforma/Comun/Anillo.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Servicios/Permisos.h"

namespace zv::plataforma {
namespace {

constexpr double esperaDelSistema = 6.0;  // seconds, when nothing else is set
constexpr std::string_view alFrente = "AXFrontmost";

// What a node knows about one attribute. While `error` is set it hides `valor`; a record with
// neither reads as sinValor, which differs from having no record at all (atributoNoSoportado).
struct Atributo {
  std::optional<ValorAX> valor;
  bool fijable = false;
  std::optional<ErrorAX> error;
};

struct Nodo {
  // std::less<> lets find take a string_view directly, so a lookup builds no temporary string.
  std::map<std::string, Atributo, std::less<>> atributos;
  std::map<std::string, ArbolDeAccesibilidad::Parametrizado, std::less<>> parametrizados;
  std::map<std::string, ArbolDeAccesibilidad::Accion, std::less<>> acciones;
  Duracion demora{0};
  // The element's own time-out in seconds; when absent, the machine's esperaGlobal applies, then
  // esperaDelSistema.
  std::optional<float> espera;
};

struct Maquina {
  std::map<ElementoAX, Nodo> nodos;
  std::set<int> sinRespuesta;
  std::optional<ElementoAX> foco;
  std::optional<float> esperaGlobal;
  // Starts at 1 because node 0 stands for the application itself. The counter is shared by all
  // processes, so a node number is not reused until the machine is replaced.
  std::uint64_t siguienteNodo = 1;
  Anillo<LlamadaAX> llamadas;
};

// Held whenever the reference from maquina() is in use. Code that already holds it must not call a
// public function that takes it, nor run a stored callback.
std::mutex candado;
Maquina& maquina() {
  static Maquina m;
  return m;
}

// A value holding an element. Assigning it in place keeps g++ 12 from a
// false "maybe uninitialized" on the variant's list alternative.
ValorAX valorDe(ElementoAX e) {
  // ElementoAX is the variant's first alternative, so a fresh ValorAX already holds one and
  // std::get cannot throw. Reordering the alternatives would break this.
  ValorAX v;
  std::get<ElementoAX>(v.valor) = e;
  return v;
}

// Under the lock.
ElementoAX nuevoElemento(Maquina& m, int pid) {
  ElementoAX e{pid, m.siguienteNodo++};
  // Indexing creates the empty node, so the element is in the map before any attribute is set.
  m.nodos[e];
  return e;
}

// Works on the machine it is given and takes no lock, so it can fill both a machine still being
// built and the shared one, whose caller holds the lock. Nodes are numbered as they are made: in
// the default machine the bar is 1, Apple's bar item 2, its menu 3 and its two entries 4 and 5.
ArbolDeAccesibilidad::BarraDeMenus crearBarra(Maquina& m, int pid,
                                              const std::vector<ArbolDeAccesibilidad::MenuSimulado>& menus) {
  ArbolDeAccesibilidad::BarraDeMenus b;
  b.barra = nuevoElemento(m, pid);
  std::vector<ValorAX> hijosDeLaBarra;
  for (const auto& menu : menus) {
    auto item = nuevoElemento(m, pid);
    auto lista = nuevoElemento(m, pid);
    std::vector<ValorAX> items;
    std::vector<ElementoAX> elementos;
    for (const auto& titulo : menu.elementos) {
      auto e = nuevoElemento(m, pid);
      m.nodos[e].atributos["AXRole"].valor = ValorAX{std::string("AXMenuItem")};
      m.nodos[e].atributos["AXTitle"].valor = ValorAX{titulo};
      items.push_back(valorDe(e));
      elementos.push_back(e);
    }
    m.nodos[lista].atributos["AXRole"].valor = ValorAX{std::string("AXMenu")};
    m.nodos[lista].atributos["AXChildren"].valor = ValorAX{std::move(items)};
    m.nodos[item].atributos["AXRole"].valor = ValorAX{std::string("AXMenuBarItem")};
    m.nodos[item].atributos["AXTitle"].valor = ValorAX{menu.titulo};
    m.nodos[item].atributos["AXChildren"].valor = ValorAX{std::vector<ValorAX>{valorDe(lista)}};
    hijosDeLaBarra.push_back(valorDe(item));
    b.menus.push_back(item);
    b.elementos.push_back(std::move(elementos));
  }
  m.nodos[b.barra].atributos["AXRole"].valor = ValorAX{std::string("AXMenuBar")};
  m.nodos[b.barra].atributos["AXChildren"].valor = ValorAX{std::move(hijosDeLaBarra)};
  // Hangs the bar on the application element, where callers start their search. A second bar for
  // the same pid replaces this link, while the nodes of the first stay in the map.
  m.nodos[ElementoAX{pid, ElementoAX::nodoDeAplicacion}].atributos["AXMenuBar"].valor = ValorAX{b.barra};
  return b;
}

ArbolDeAccesibilidad::Accion alternar(ElementoAX e, std::string titulo, std::string otro) {
  // The closure keeps the element's identity, not a pointer to its node, so it stays valid when
  // the machine it was made for is moved into the shared one. It takes the lock itself when run,
  // and so must be called with the lock free.
  return [e, titulo = std::move(titulo), otro = std::move(otro)] {
    std::lock_guard bloqueo(candado);
    auto& a = maquina().nodos[e].atributos["AXTitle"];
    const auto* actual = a.valor ? a.valor->como<std::string>() : nullptr;
    // Only a title equal to `titulo` gives `otro`; a missing, non-text or different title gives
    // `titulo`. So "Start Dictation…" becomes "Stop Dictation", and the next press brings "Start
    // Dictation…" back.
    a.valor = ValorAX{actual && *actual == titulo ? otro : titulo};
    return ErrorAX::exito;
  };
}

Maquina maquinaPredeterminada() {
  Maquina m;
  auto b = crearBarra(
      m, EspacioDeTrabajo::pidDelFinder,
      {{"Apple", {"About This Mac", "System Settings…"}},
       {"Finder", {"About Finder", "Settings…", "Empty Trash…"}},
       {"File", {"New Finder Window", "New Folder", "Close Window"}},
       {"Edit", {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All", "Start Dictation…", "Emoji & Symbols"}},
       {"View", {"as Icons", "as List"}},
       {"Go", {"Back", "Forward"}},
       {"Window", {"Minimize", "Zoom"}},
       {"Help", {"macOS Help"}}});
  // Fourth menu (Edit), seventh entry ("Start Dictation…"), both counted from 0. Adding a menu
  // before Edit, or an entry before this one, means changing these indices.
  const auto item = b.elementos[3][6];
  m.nodos[item].acciones["AXPress"] = alternar(item, "Start Dictation…", "Stop Dictation");
  return m;
}

void registrar(Maquina& m, std::string_view operacion, const ElementoAX& e, std::string_view nombre) {
  auto* llamada = m.llamadas.siguiente();
  // With no slot to write to, the call goes unrecorded and still gets its normal answer.
  if (!llamada) return;
  // In place: a full record reuses the texts' storage.
  llamada->operacion.assign(operacion);
  llamada->elemento = e;
  llamada->nombre.assign(nombre);
  // Each field of the slot is assigned, because a reused one still holds an earlier call.
  llamada->enHiloPrincipal = enHiloPrincipal();
}

// Under the lock: the error a call on `e` answers before looking at its
// attributes, if any.
std::optional<ErrorAX> antesDeResponder(Maquina& m, const ElementoAX& e) {
  // The order decides which error wins: missing permission hides a hung application, which in turn
  // hides a slow element.
  if (!Permisos::accesibilidad()) return ErrorAX::apiDesactivada;
  // The system-wide element answers for the application with the focus.
  const int pid = e.esDelSistema() ? (m.foco ? m.foco->pid : ElementoAX::pidDelSistema) : e.pid;
  if (m.sinRespuesta.contains(pid)) return ErrorAX::noSePuedeCompletar;
  auto it = m.nodos.find(e);
  if (it != m.nodos.end() && it->second.demora > Duracion::zero()) {
    // Nothing sleeps; the delay is only compared with the limit. A 3 s delay fails under a
    // time-out of 1 s and passes under the default of 6 s, and a delay equal to the limit still
    // passes.
    const double espera = it->second.espera ? *it->second.espera : m.esperaGlobal.value_or(esperaDelSistema);
    if (std::chrono::duration<double>(it->second.demora).count() > espera) return ErrorAX::noSePuedeCompletar;
  }
  return std::nullopt;
}

// Under the lock: the attribute record, or the error for a missing one.
std::expected<Atributo*, ErrorAX> atributo(Maquina& m, const ElementoAX& e, std::string_view nombre) {
  auto n = m.nodos.find(e);
  if (n == m.nodos.end()) return std::unexpected(ErrorAX::atributoNoSoportado);
  auto a = n->second.atributos.find(nombre);
  if (a == n->second.atributos.end()) return std::unexpected(ErrorAX::atributoNoSoportado);
  // A set error comes before the value, even when the record has one. On success the pointer leads
  // into the map, so it must be used before the lock is released.
  if (a->second.error) return std::unexpected(*a->second.error);
  return &a->second;
}

// For "AXFrontmost", which works without a record: atributoNoSoportado then just means that
// nothing was set, and the built-in answer applies. `error` is written only when the result is
// true.
bool tieneError(Maquina& m, const ElementoAX& e, std::string_view nombre, ErrorAX& error) {
  auto r = atributo(m, e, nombre);
  if (r || r.error() == ErrorAX::atributoNoSoportado) return false;
  error = r.error();
  return true;
}

}  // namespace

bool procesoConfiable() { return Permisos::accesibilidad(); }

ElementoAX elementoDelSistema() { return ElementoAX{}; }

ElementoAX elementoDeAplicacion(int pid) { return ElementoAX{pid, ElementoAX::nodoDeAplicacion}; }

ErrorAX fijarTiempoDeEspera(const ElementoAX& elemento, float segundos) {
  std::lock_guard bloqueo(candado);
  auto& m = maquina();
  registrar(m, "fijarTiempoDeEspera", elemento, "");
  // Written as a negation so that NaN is refused along with negative numbers.
  if (!(segundos >= 0)) return ErrorAX::argumentoIlegal;
  // Zero is stored as absent, which lets the lookup fall through to the next time-out instead of
  // making every delay too long.
  const std::optional<float> valor = segundos > 0 ? std::optional(segundos) : std::nullopt;
  if (elemento.esDelSistema())
    m.esperaGlobal = valor;
  else
    m.nodos[elemento].espera = valor;
  return ErrorAX::exito;
}

std::expected<ValorAX, ErrorAX> copiarAtributo(const ElementoAX& elemento, std::string_view nombre) {
  std::unique_lock bloqueo(candado);
  auto& m = maquina();
  registrar(m, "copiarAtributo", elemento, nombre);
  if (auto e = antesDeResponder(m, elemento)) return std::unexpected(*e);
  if (elemento.esDelSistema() && nombre == "AXFocusedUIElement") {
    if (!m.foco) return std::unexpected(ErrorAX::sinValor);
    return ValorAX{*m.foco};
  }
  if (elemento.nodo == ElementoAX::nodoDeAplicacion && nombre == alFrente) {
    // An error set by a test replaces the built-in answer. A value stored under this name is not
    // read, since the answer comes from EspacioDeTrabajo.
    ErrorAX error;
    if (tieneError(m, elemento, nombre, error)) return std::unexpected(error);
    bloqueo.unlock();
    return ValorAX{EspacioDeTrabajo::esLaDelFrente(elemento.pid)};
  }
  auto a = atributo(m, elemento, nombre);
  if (!a) return std::unexpected(a.error());
  // Reached, for example, when fijarFijable created the record and no value was ever given.
  if (!(*a)->valor) return std::unexpected(ErrorAX::sinValor);
  return *(*a)->valor;
}

std::expected<bool, ErrorAX> esAtributoFijable(const ElementoAX& elemento, std::string_view nombre) {
  std::lock_guard bloqueo(candado);
  auto& m = maquina();
  registrar(m, "esAtributoFijable", elemento, nombre);
  if (auto e = antesDeResponder(m, elemento)) return std::unexpected(*e);
  if (elemento.nodo == ElementoAX::nodoDeAplicacion && nombre == alFrente) {
    ErrorAX error;
    if (tieneError(m, elemento, nombre, error)) return std::unexpected(error);
    return true;
  }
  auto a = atributo(m, elemento, nombre);
  if (!a) return std::unexpected(a.error());
  return (*a)->fijable;
}

ErrorAX fijarAtributo(const ElementoAX& elemento, std::string_view nombre, const ValorAX& valor) {
  std::unique_lock bloqueo(candado);
  auto& m = maquina();
  registrar(m, "fijarAtributo", elemento, nombre);
  if (auto e = antesDeResponder(m, elemento)) return *e;
  if (elemento.nodo == ElementoAX::nodoDeAplicacion && nombre == alFrente) {
    ErrorAX error;
    if (tieneError(m, elemento, nombre, error)) return error;
    const bool* si = valor.como<bool>();
    if (!si) return ErrorAX::argumentoIlegal;
    bloqueo.unlock();
    // False is accepted and changes nothing: an application leaves the front only when another one
    // takes it.
    if (!*si) return ErrorAX::exito;
    return EspacioDeTrabajo::traerAlFrente(elemento.pid) ? ErrorAX::exito : ErrorAX::noSePuedeCompletar;
  }
  auto a = atributo(m, elemento, nombre);
  if (!a) return a.error();
  // Unlike fijarValor, this path respects `fijable` and does not create attributes: a read-only
  // one gives the same error as a missing one.
  if (!(*a)->fijable) return ErrorAX::atributoNoSoportado;
  (*a)->valor = valor;
  return ErrorAX::exito;
}

std::expected<ValorAX, ErrorAX> copiarAtributoParametrizado(const ElementoAX& elemento, std::string_view nombre,
                                                            const ValorAX& parametro) {
  ArbolDeAccesibilidad::Parametrizado respuesta;
  {
    std::lock_guard bloqueo(candado);
    auto& m = maquina();
    registrar(m, "copiarAtributoParametrizado", elemento, nombre);
    if (auto e = antesDeResponder(m, elemento)) return std::unexpected(*e);
    auto n = m.nodos.find(elemento);
    if (n == m.nodos.end()) return std::unexpected(ErrorAX::atributoParametrizadoNoSoportado);
    auto p = n->second.parametrizados.find(nombre);
    if (p == n->second.parametrizados.end()) return std::unexpected(ErrorAX::atributoParametrizadoNoSoportado);
    // Copied so that it can run after the lock is released. The callback may then read or change
    // the tree, and even replace itself, while the copy in use stays alive.
    respuesta = p->second;
  }
  return respuesta(parametro);
}

ErrorAX realizarAccion(const ElementoAX& elemento, std::string_view accion) {
  ArbolDeAccesibilidad::Accion efecto;
  {
    std::lock_guard bloqueo(candado);
    auto& m = maquina();
    registrar(m, "realizarAccion", elemento, accion);
    if (auto e = antesDeResponder(m, elemento)) return *e;
    auto n = m.nodos.find(elemento);
    if (n == m.nodos.end()) return ErrorAX::accionNoSoportada;
    auto a = n->second.acciones.find(accion);
    if (a == n->second.acciones.end()) return ErrorAX::accionNoSoportada;
    // Copied out for the same reason; an action made by alternar would deadlock here, as it takes
    // the lock again.
    efecto = a->second;
  }
  return efecto();
}

void ArbolDeAccesibilidad::reiniciar() {
  std::lock_guard bloqueo(candado);
  // Replaces everything at once, including focus, hung applications and the call record. Node
  // numbers start over, so an element kept from before may now name a different node.
  maquina() = maquinaPredeterminada();
}

ElementoAX ArbolDeAccesibilidad::agregarElemento(int pid) {
  std::lock_guard bloqueo(candado);
  return nuevoElemento(maquina(), pid);
}

void ArbolDeAccesibilidad::fijarValor(const ElementoAX& elemento, std::string nombre, ValorAX valor, bool fijable) {
  std::lock_guard bloqueo(candado);
  auto& a = maquina().nodos[elemento].atributos[std::move(nombre)];
  a.valor = std::move(valor);
  a.fijable = fijable;
  // Giving a value also ends an error set earlier; otherwise the new value would stay hidden.
  a.error.reset();
}

void ArbolDeAccesibilidad::fijarFijable(const ElementoAX& elemento, std::string nombre, bool fijable) {
  std::lock_guard bloqueo(candado);
  // Creates the record if needed and leaves its value and error as they were.
  maquina().nodos[elemento].atributos[std::move(nombre)].fijable = fijable;
}

void ArbolDeAccesibilidad::fijarError(const ElementoAX& elemento, std::string nombre, ErrorAX error) {
  std::lock_guard bloqueo(candado);
  // The value is kept underneath and comes back into view only through fijarValor, which sets a
  // new one and clears the error.
  maquina().nodos[elemento].atributos[std::move(nombre)].error = error;
}

void ArbolDeAccesibilidad::quitarAtributo(const ElementoAX& elemento, std::string_view nombre) {
  std::lock_guard bloqueo(candado);
  auto n = maquina().nodos.find(elemento);
  if (n == maquina().nodos.end()) return;
  // Removes value, settable flag and error together. For "AXFrontmost" this restores the built-in
  // behaviour; other names then answer atributoNoSoportado.
  if (auto a = n->second.atributos.find(nombre); a != n->second.atributos.end()) n->second.atributos.erase(a);
}

void ArbolDeAccesibilidad::fijarParametrizado(const ElementoAX& elemento, std::string nombre, Parametrizado respuesta) {
  std::lock_guard bloqueo(candado);
  maquina().nodos[elemento].parametrizados[std::move(nombre)] = std::move(respuesta);
}

void ArbolDeAccesibilidad::fijarAccion(const ElementoAX& elemento, std::string accion, Accion efecto) {
  std::lock_guard bloqueo(candado);
  maquina().nodos[elemento].acciones[std::move(accion)] = std::move(efecto);
}

void ArbolDeAccesibilidad::hacerAlternable(const ElementoAX& elemento, std::string titulo, std::string otro) {
  // Takes no lock here, because fijarAccion does. The current title is left alone, so unless it
  // equals `titulo`, the first press sets `titulo`.
  fijarAccion(elemento, "AXPress", alternar(elemento, std::move(titulo), std::move(otro)));
}

void ArbolDeAccesibilidad::fijarDemora(const ElementoAX& elemento, Duracion demora) {
  std::lock_guard bloqueo(candado);
  maquina().nodos[elemento].demora = demora;
}

void ArbolDeAccesibilidad::fijarSinRespuesta(int pid, bool sinRespuesta) {
  std::lock_guard bloqueo(candado);
  if (sinRespuesta)
    maquina().sinRespuesta.insert(pid);
  else
    maquina().sinRespuesta.erase(pid);
}

void ArbolDeAccesibilidad::fijarFoco(std::optional<ElementoAX> elemento) {
  std::lock_guard bloqueo(candado);
  // Also decides which application's hang affects the system-wide element, as antesDeResponder
  // uses the pid of the focus.
  maquina().foco = elemento;
}

std::optional<float> ArbolDeAccesibilidad::tiempoDeEspera(const ElementoAX& elemento) {
  std::lock_guard bloqueo(candado);
  auto& m = maquina();
  if (elemento.esDelSistema()) return m.esperaGlobal;
  auto n = m.nodos.find(elemento);
  // Gives only what was set on this element, with no fallback to the global time-out; an unknown
  // element gives nothing and is not created.
  return n == m.nodos.end() ? std::nullopt : n->second.espera;
}

std::vector<LlamadaAX> ArbolDeAccesibilidad::llamadas() {
  std::lock_guard bloqueo(candado);
  return maquina().llamadas.entradas();
}

void ArbolDeAccesibilidad::vaciarLlamadas() {
  std::lock_guard bloqueo(candado);
  maquina().llamadas.vaciar();
}

ArbolDeAccesibilidad::BarraDeMenus ArbolDeAccesibilidad::crearBarraDeMenus(int pid,
                                                                           const std::vector<MenuSimulado>& menus) {
  std::lock_guard bloqueo(candado);
  return crearBarra(maquina(), pid, menus);
}

}  // namespace zv::plataforma
