#include "Plataforma/Pantallas/Pantallas.h"

#include <algorithm>

#include "Plataforma/Pantallas/MaquinaDePantallas.h"

namespace zv::plataforma {
namespace {

EstadoCG copiarLista(const std::vector<IdDePantalla>& lista, std::uint32_t capacidad, IdDePantalla* ids,
                     std::uint32_t* cantidad) {
  if (!cantidad) return errorCG::argumentoIlegal;
  // Asking for the count ignores the capacity.
  if (!ids) {
    *cantidad = static_cast<std::uint32_t>(lista.size());
    return errorCG::exito;
  }
  // With room for 2 and 3 displays, 2 ids are written and the count says 2, so the caller cannot
  // tell from it that one was left out.
  const auto n = std::min<std::size_t>(capacidad, lista.size());
  std::copy_n(lista.begin(), n, ids);
  *cantidad = static_cast<std::uint32_t>(n);
  return errorCG::exito;
}

EstadoCG leerLista(bool soloActivas, std::uint32_t capacidad, IdDePantalla* ids, std::uint32_t* cantidad) {
  std::vector<IdDePantalla> lista;
  {
    // The block ends the Acceso before the caller's memory is written. A programmed failure
    // returns from inside it, before the arguments are checked, and leaves ids and cantidad
    // untouched.
    detalle::Acceso a;
    const auto paso = soloActivas ? PasoDePantallas::listaActivas : PasoDePantallas::listaEnLinea;
    if (auto f = a.m.debeFallar(paso)) return *f;
    lista = a.m.lista(soloActivas);
  }
  return copiarLista(lista, capacidad, ids, cantidad);
}

// f runs with the lock held, so it must not open another Acceso: the mutex is not recursive. The
// type of siNo is taken from what f returns, which keeps both returns of the same type for auto.
template <class F>
auto conPantalla(IdDePantalla id, F f,
                 decltype(f(std::declval<const detalle::PantallaEnMaquina&>(),
                            std::declval<const detalle::Maquina&>())) siNo) {
  detalle::Acceso a;
  const auto* p = a.m.buscar(id);
  if (!p) return siNo;
  return f(*p, a.m);
}

}  // namespace

IdDePantalla Pantallas::principal() {
  detalle::Acceso a;
  const auto* p = a.m.buscar(a.m.principal);
  // The recorded main display may be inactive, so its id alone is not enough.
  return p && p->activa() ? p->id : ningunaPantalla;
}

EstadoCG Pantallas::enLinea(std::uint32_t capacidad, IdDePantalla* ids, std::uint32_t* cantidad) {
  return leerLista(false, capacidad, ids, cantidad);
}

EstadoCG Pantallas::activas(std::uint32_t capacidad, IdDePantalla* ids, std::uint32_t* cantidad) {
  return leerLista(true, capacidad, ids, cantidad);
}

// Identity is answered for offline displays as well, as long as the machine has an entry; limites,
// espejoDe and modoActual also require the display to be online.
std::uint32_t Pantallas::fabricante(IdDePantalla id) {
  return conPantalla(
      id, [](const auto& p, const auto&) { return p.fabricante; }, fabricanteDesconocido);
}

std::uint32_t Pantallas::modelo(IdDePantalla id) {
  return conPantalla(
      id, [](const auto& p, const auto&) { return p.modelo; }, fabricanteDesconocido);
}

std::uint32_t Pantallas::serie(IdDePantalla id) {
  return conPantalla(
      id, [](const auto& p, const auto&) { return p.serie; }, fabricanteDesconocido);
}

std::optional<std::string> Pantallas::uuid(IdDePantalla id) {
  return conPantalla(
      id, [](const auto& p, const auto&) { return p.uuid; }, std::optional<std::string>());
}

Rectangulo Pantallas::limites(IdDePantalla id) {
  return conPantalla(
      id, [](const auto& p, const auto& m) { return p.enLinea ? m.limites(p) : Rectangulo{}; }, Rectangulo{});
}

IdDePantalla Pantallas::espejoDe(IdDePantalla id) {
  return conPantalla(
      id, [](const auto& p, const auto&) { return p.enLinea ? p.espejoDe : ningunaPantalla; }, ningunaPantalla);
}

bool Pantallas::estaActiva(IdDePantalla id) {
  return conPantalla(
      id, [](const auto& p, const auto&) { return p.activa(); }, false);
}

bool Pantallas::esPrincipal(IdDePantalla id) {
  return conPantalla(
      id, [](const auto& p, const auto& m) { return p.activa() && m.principal == p.id; }, false);
}

bool Pantallas::estaEnLinea(IdDePantalla id) {
  return conPantalla(
      id, [](const auto& p, const auto&) { return p.enLinea; }, false);
}

std::optional<ModoDePantalla> Pantallas::modoActual(IdDePantalla id) {
  // The explicit optional gives both branches one type, which conPantalla needs to work out its
  // result.
  return conPantalla(
      id, [](const auto& p, const auto&) { return p.enLinea ? std::optional<ModoDePantalla>(p.modo) : std::nullopt; },
      std::optional<ModoDePantalla>());
}

std::optional<std::vector<ModoDePantalla>> Pantallas::todosLosModos(IdDePantalla id,
                                                                    bool conDuplicadosDeBajaResolucion) {
  detalle::Acceso a;
  auto* p = a.m.buscar(id);
  if (!p || !p->enLinea) return std::nullopt;
  // An imposed list skips the empty answers and leaves their count alone. Otherwise a count of 2
  // gives two empty lists and then the real one, while a negative count is not lowered and so
  // never runs out. An empty list still means the display is online, unlike nullopt.
  if (!p->modosImpuestos && p->consultasVacias != 0) {
    if (p->consultasVacias > 0) --p->consultasVacias;
    return std::vector<ModoDePantalla>{};
  }
  return detalle::modosDe(*p, conDuplicadosDeBajaResolucion);
}

}  // namespace zv::plataforma
