/*
 * Keeps the windows in a vector, front to back, with levels that never rise along it, and tells
 * observers which areas a change touched. A change runs in two steps: the vector is edited under
 * the lock while the affected frames are collected, and avisar is called once the lock is
 * released. That order lets an observer call back into the registry without deadlock. Reads return
 * copies.
 */
#include "Plataforma/AppKit/RegistroDeVentanas.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace zv::plataforma {
namespace {

struct Estado {
  std::mutex candado;
  std::vector<VentanaEnPantalla> ventanas;  // front to back
  IdDeVentana siguiente = 100;
  std::map<std::uint64_t, std::shared_ptr<const RegistroDeVentanas::Observador>> observadores;
  std::uint64_t siguienteObservador = 1;
};

Estado& estado() {
  // Never deleted, so threads and static destructors that still run at exit find it alive.
  static Estado* e = new Estado;
  return *e;
}

void avisar(std::vector<Rectangulo> zonas) {
  std::erase_if(zonas, [](const Rectangulo& z) { return z.vacio(); });
  if (zonas.empty()) return;
  // The observers are copied under the lock and called without it. One removed meanwhile can
  // therefore still get this last notice, after dejarDeObservar has returned.
  std::vector<std::shared_ptr<const RegistroDeVentanas::Observador>> lista;
  {
    std::lock_guard bloqueo(estado().candado);
    for (const auto& [_, o] : estado().observadores) lista.push_back(o);
  }
  for (const auto& o : lista) (*o)(zonas);
}

// Changes one window under the lock; tells the area it covered before and
// after.
template <class F>
void cambiar(IdDeVentana id, F f) {
  std::vector<Rectangulo> zonas;
  {
    std::lock_guard bloqueo(estado().candado);
    auto& v = estado().ventanas;
    auto it = std::find_if(v.begin(), v.end(), [id](const VentanaEnPantalla& w) { return w.id == id; });
    if (it == v.end()) return;
    if (it->enPantalla) zonas.push_back(it->marco);
    // `f` runs under the lock, so it must not call the registry. It must not change the level
    // either, because the window keeps its place in the order. A move on screen gives the old and
    // the new frame; a new colour gives the same frame twice.
    f(*it);
    if (it->enPantalla) zonas.push_back(it->marco);
  }
  avisar(zonas);
}

}  // namespace

IdDeVentana RegistroDeVentanas::agregar(VentanaEnPantalla ventana) {
  IdDeVentana id;
  {
    std::lock_guard bloqueo(estado().candado);
    auto& v = estado().ventanas;
    id = ventana.id = estado().siguiente++;
    // Inserting before the first window of equal or lower level keeps the order: with levels 3, 0,
    // 0 a new window of level 0 goes second.
    auto pos = std::find_if(v.begin(), v.end(), [&](const VentanaEnPantalla& w) { return w.nivel <= ventana.nivel; });
    v.insert(pos, ventana);
  }
  if (ventana.enPantalla) avisar({ventana.marco});
  return id;
}

void RegistroDeVentanas::mover(IdDeVentana id, Rectangulo marco) {
  cambiar(id, [&](VentanaEnPantalla& w) { w.marco = marco; });
}

void RegistroDeVentanas::cambiarPixeles(IdDeVentana id, std::shared_ptr<const BuferDePixeles> pixeles) {
  cambiar(id, [&](VentanaEnPantalla& w) { w.pixeles = std::move(pixeles); });
}

void RegistroDeVentanas::cambiarColor(IdDeVentana id, std::uint32_t color) {
  cambiar(id, [&](VentanaEnPantalla& w) { w.color = color; });
}

void RegistroDeVentanas::mostrar(IdDeVentana id, bool enPantalla) {
  std::vector<Rectangulo> zonas;
  {
    std::lock_guard bloqueo(estado().candado);
    for (auto& w : estado().ventanas) {
      // A window already in the asked state is skipped, so observers hear nothing.
      if (w.id != id || w.enPantalla == enPantalla) continue;
      w.enPantalla = enPantalla;
      zonas.push_back(w.marco);
    }
  }
  avisar(zonas);
}

namespace {

// Takes the window out and puts it back in front of its level, under the
// lock; the area it now covers when it is on screen.
std::vector<Rectangulo> reordenar(IdDeVentana id, const std::function<void(VentanaEnPantalla&)>& cambio) {
  std::lock_guard bloqueo(estado().candado);
  auto& v = estado().ventanas;
  auto it = std::find_if(v.begin(), v.end(), [id](const VentanaEnPantalla& w) { return w.id == id; });
  if (it == v.end()) return {};
  // Copied out because erase invalidates the iterator.
  VentanaEnPantalla ventana = *it;
  v.erase(it);
  // Applied before the search below, so that a new level decides the new place.
  cambio(ventana);
  auto pos = std::find_if(v.begin(), v.end(), [&](const VentanaEnPantalla& w) { return w.nivel <= ventana.nivel; });
  v.insert(pos, ventana);
  if (!ventana.enPantalla) return {};
  // One frame is enough, as neither caller changes it: the window covers the same area before and
  // after.
  return {ventana.marco};
}

}  // namespace

void RegistroDeVentanas::fijarNivel(IdDeVentana id, std::int32_t nivel) {
  avisar(reordenar(id, [nivel](VentanaEnPantalla& w) { w.nivel = nivel; }));
}

void RegistroDeVentanas::alFrente(IdDeVentana id) {
  avisar(reordenar(id, [](VentanaEnPantalla& w) { w.enPantalla = true; }));
}

void RegistroDeVentanas::quitar(IdDeVentana id) {
  std::vector<Rectangulo> zonas;
  {
    std::lock_guard bloqueo(estado().candado);
    auto& v = estado().ventanas;
    // The frame is read before the window is erased, since observers need the area it uncovers.
    for (const auto& w : v)
      if (w.id == id && w.enPantalla) zonas.push_back(w.marco);
    std::erase_if(v, [id](const VentanaEnPantalla& w) { return w.id == id; });
  }
  avisar(zonas);
}

std::vector<VentanaEnPantalla> RegistroDeVentanas::ventanas() {
  std::lock_guard bloqueo(estado().candado);
  return estado().ventanas;
}

std::optional<VentanaEnPantalla> RegistroDeVentanas::ventana(IdDeVentana id) {
  std::lock_guard bloqueo(estado().candado);
  for (const auto& w : estado().ventanas)
    if (w.id == id) return w;
  return std::nullopt;
}

std::uint64_t RegistroDeVentanas::observar(Observador observador) {
  std::lock_guard bloqueo(estado().candado);
  const auto id = estado().siguienteObservador++;
  estado().observadores.emplace(id, std::make_shared<const Observador>(std::move(observador)));
  return id;
}

void RegistroDeVentanas::dejarDeObservar(std::uint64_t id) {
  // Declared before the lock so that it is destroyed after the unlock: whatever the observer
  // captured may then use the registry in its destructor.
  std::shared_ptr<const Observador> fuera;
  std::lock_guard bloqueo(estado().candado);
  auto it = estado().observadores.find(id);
  if (it == estado().observadores.end()) return;
  fuera = std::move(it->second);
  estado().observadores.erase(it);
}

void RegistroDeVentanas::reiniciar() {
  std::vector<Rectangulo> zonas;
  {
    std::lock_guard bloqueo(estado().candado);
    for (const auto& w : estado().ventanas)
      if (w.enPantalla) zonas.push_back(w.marco);
    // Only the windows go; observers stay registered and hear about the areas cleared.
    estado().ventanas.clear();
  }
  avisar(zonas);
}

}  // namespace zv::plataforma
