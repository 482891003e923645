/*
 * Collects display changes in a configuration and applies them together when it completes. The
 * configuring calls check the configuration and append a step to pasos_; completar then takes the
 * machine's lock once, through Acceso, and runs the steps in the order they were added. The
 * helpers edit the machine and leave their notices in a.salida, which Acceso sends on destruction,
 * after it has released the lock. Mode changes and switching a display on or off may finish later,
 * through detalle::programar.
 */
#include "Plataforma/Pantallas/ConfiguracionDePantallas.h"

#include <algorithm>

#include "Plataforma/Pantallas/MaquinaDePantallas.h"

namespace zv::plataforma {
namespace {

using detalle::Acceso;
using detalle::PantallaEnMaquina;

// The mode is not set here: programarModo does it after the machine's delay, or at once when that
// delay is zero.
void aplicarModo(Acceso& a, const PasoDeModo& paso) {
  auto* p = a.m.buscar(paso.pantalla);
  if (!p || !p->enLinea) return;
  detalle::programarModo(a, p->id, paso.modo);
}

void aplicarOrigen(Acceso& a, const PasoDeOrigen& paso) {
  auto* p = a.m.buscar(paso.pantalla);
  if (!p || !p->activa()) return;
  const Punto nuevo{static_cast<double>(paso.x), static_cast<double>(paso.y)};
  if (p->origen == nuevo) return;
  p->origen = nuevo;
  a.salida.cambio(p->id, cambioDePantalla::movida | cambioDePantalla::formaDelEscritorio);
}

void aplicarEspejo(Acceso& a, const PasoDeEspejo& paso) {
  auto* p = a.m.buscar(paso.pantalla);
  if (!p || !p->enLinea) return;
  if (paso.maestra == ningunaPantalla) {
    if (p->espejoDe == ningunaPantalla) return;
    p->espejoDe = ningunaPantalla;
    // A display that stops mirroring needs a place of its own, so it goes to the right of the
    // active ones: next to a single display 1512 points wide at x 0 it lands at x 1512.
    if (p->habilitada) p->origen = {a.m.bordeDerecho(p->id), 0};
    a.salida.cambio(p->id, cambioDePantalla::sinEspejo | cambioDePantalla::movida);
    a.salida.contenido.push_back({p->id, std::nullopt, false});
    return;
  }
  // A mirror of a mirror shows the same master.
  IdDePantalla maestra = paso.maestra;
  if (const auto* m = a.m.buscar(maestra); m && m->espejoDe != ningunaPantalla) maestra = m->espejoDe;
  const auto* m = a.m.buscar(maestra);
  // The check against p->id comes after the master is resolved. If B mirrors A and A is asked to
  // mirror B, maestra becomes A itself and the step is dropped, so no display ends up mirroring
  // itself.
  if (!m || !m->enLinea || maestra == p->id || p->espejoDe == maestra) return;
  p->espejoDe = maestra;
  a.salida.cambio(p->id, cambioDePantalla::espejo | cambioDePantalla::movida);
  // A display in a mirror set is no capture source of its own.
  a.salida.contenido.push_back({p->id, std::nullopt, true});
  // Whatever mirrored this display now mirrors its new master.
  for (auto& otra : a.m.pantallas)
    if (otra.espejoDe == p->id) otra.espejoDe = maestra;
}

void volver(Acceso& a, IdDePantalla id, std::uint64_t turno) {
  auto* p = a.m.buscar(id);
  // The turn tells whether this return is still wanted: each later switch on or off raises
  // turnoDeLinea, and a timer holding an older number stops here.
  if (!p || p->turnoDeLinea != turno || !p->habilitada || p->enLinea) return;
  if (a.m.retardos.vuelveConOtroId) {
    const IdDePantalla nuevo = detalle::nuevoId(a);
    // Its old id is gone for good; anything that still names it sees nothing.
    a.salida.cambio(p->id, cambioDePantalla::quitada);
    // The main display stays named even when nothing is active, so its name has to follow the new
    // id.
    if (a.m.principal == p->id) a.m.principal = nuevo;
    p->id = nuevo;
  }
  // It comes back unmirrored, whatever it showed before it left, and ponerEnLinea gives it a new
  // place. The id is already the new one by now, so the notices carry it.
  p->espejoDe = ningunaPantalla;
  detalle::ponerEnLinea(a, *p);
  a.salida.cambio(p->id, cambioDePantalla::habilitada);
  a.salida.guardar = true;
}

void aplicarHabilitar(Acceso& a, const PasoDeHabilitar& paso) {
  auto* p = a.m.buscar(paso.pantalla);
  if (!p || p->habilitada == paso.habilitar) return;
  const IdDePantalla id = p->id;
  // Voids whatever an earlier switch left pending. Off takes turn 1 and a quick on takes turn 2;
  // when the timer of turn 1 fires, it finds 2 and does nothing.
  const auto turno = ++p->turnoDeLinea;
  p->habilitada = paso.habilitar;
  if (!paso.habilitar) {
    a.salida.cambio(id, cambioDePantalla::deshabilitada | cambioDePantalla::formaDelEscritorio);
    a.salida.contenido.push_back({id, std::nullopt, true});
    detalle::elegirPrincipal(a);
    // Until the wait ends the display is disabled but still online. With no wait set it stays that
    // way until it is enabled again or removed.
    if (auto espera = a.m.retardos.apagadaSale) {
      detalle::programar(a, *espera, [id, turno](Acceso& b) {
        // Looked up again by id, because a pointer into the list may no longer hold once the lock
        // has been released.
        auto* q = b.m.buscar(id);
        if (!q || q->turnoDeLinea != turno || q->habilitada) return;
        detalle::sacarDeLinea(b, *q);
      });
    }
    return;
  }
  if (p->enLinea) {
    // Switched on again before it had left.
    if (p->activa()) p->origen = {a.m.bordeDerecho(id), 0};
    a.salida.cambio(id, cambioDePantalla::habilitada | cambioDePantalla::formaDelEscritorio);
    a.salida.contenido.push_back({id, std::nullopt, false});
    detalle::elegirPrincipal(a);
    return;
  }
  if (auto espera = a.m.retardos.habilitadaVuelve)
    detalle::programar(a, *espera, [id, turno](Acceso& b) { volver(b, id, turno); });
}

bool valida(const ConfiguracionDePantallas* c) { return c != nullptr; }

}  // namespace

EstadoCG ConfiguracionesDePantallas::comenzar(std::shared_ptr<ConfiguracionDePantallas>& configuracion) {
  // Cleared first, so a caller that passes an old configuration does not keep it when this fails.
  configuracion.reset();
  Acceso a;
  if (auto f = a.m.debeFallar(PasoDePantallas::comenzarConfiguracion)) return *f;
  if (a.m.debeFallar(PasoDePantallas::configuracionNula)) return errorCG::exito;
  configuracion = std::make_shared<ConfiguracionDePantallas>();
  return errorCG::exito;
}

EstadoCG ConfiguracionesDePantallas::configurarModo(ConfiguracionDePantallas* configuracion, IdDePantalla id,
                                                    const ModoDePantalla& modo) {
  if (!valida(configuracion) || configuracion->terminada_) return errorCG::argumentoIlegal;
  {
    Acceso a;
    // Only a mode the display lists can be chosen.
    if (const auto* p = a.m.buscar(id); p && p->enLinea) {
      // Duplicates count as listed, so the 1:1 mode of 1512 by 982 on the default display can be
      // chosen. An offline display skips this check, and aplicarModo drops the step if it is still
      // offline at completion.
      const auto modos = detalle::modosDe(*p, true);
      if (std::find(modos.begin(), modos.end(), modo) == modos.end()) return errorCG::argumentoIlegal;
    }
  }
  configuracion->pasos_.push_back(PasoDeModo{id, modo});
  return errorCG::exito;
}

EstadoCG ConfiguracionesDePantallas::configurarOrigen(ConfiguracionDePantallas* configuracion, IdDePantalla id,
                                                      std::int32_t x, std::int32_t y) {
  if (!valida(configuracion) || configuracion->terminada_) return errorCG::argumentoIlegal;
  configuracion->pasos_.push_back(PasoDeOrigen{id, x, y});
  return errorCG::exito;
}

EstadoCG ConfiguracionesDePantallas::configurarEspejoDe(ConfiguracionDePantallas* configuracion, IdDePantalla id,
                                                        IdDePantalla maestra) {
  if (!valida(configuracion) || configuracion->terminada_) return errorCG::argumentoIlegal;
  configuracion->pasos_.push_back(PasoDeEspejo{id, maestra});
  return errorCG::exito;
}

EstadoCG ConfiguracionesDePantallas::completar(ConfiguracionDePantallas* configuracion,
                                               AlcanceDeConfiguracion alcance) {
  if (!valida(configuracion) || configuracion->terminada_) return errorCG::argumentoIlegal;
  // Set before the failure check, so a configuration whose completion fails is used up too and
  // cannot be tried again.
  configuracion->terminada_ = true;
  Acceso a;
  if (auto f = a.m.debeFallar(PasoDePantallas::completarConfiguracion)) {
    a.m.configuraciones.push_back({configuracion->pasos_, alcance, *f});
    return *f;
  }
  for (const auto& paso : configuracion->pasos_) {
    std::visit(
        [&a](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          // The last branch takes whatever type is left, which is PasoDeHabilitar. A new kind of
          // step needs its own branch above it.
          if constexpr (std::is_same_v<T, PasoDeModo>)
            aplicarModo(a, p);
          else if constexpr (std::is_same_v<T, PasoDeOrigen>)
            aplicarOrigen(a, p);
          else if constexpr (std::is_same_v<T, PasoDeEspejo>)
            aplicarEspejo(a, p);
          else
            aplicarHabilitar(a, p);
        },
        paso);
  }
  // Steps may have moved the main display away from the origin. With the main at (100, 0) and
  // another at (1512, 0), this shifts them to (0, 0) and (1412, 0).
  detalle::elegirPrincipal(a);
  a.m.configuraciones.push_back({configuracion->pasos_, alcance, errorCG::exito});
  a.salida.guardar = true;
  return errorCG::exito;
}

EstadoCG ConfiguracionesDePantallas::cancelar(ConfiguracionDePantallas* configuracion) {
  if (!valida(configuracion) || configuracion->terminada_) return errorCG::argumentoIlegal;
  configuracion->terminada_ = true;
  return errorCG::exito;
}

std::optional<FuncionParaHabilitar> ConfiguracionesDePantallas::buscarFuncion(std::string_view nombre) {
  if (nombre != nombreDeHabilitar) return std::nullopt;
  {
    Acceso a;
    if (!a.m.funcionParaHabilitar) return std::nullopt;
  }
  // The function captures nothing and does not look at funcionParaHabilitar again, so one already
  // obtained keeps adding steps after the system stops offering it.
  return FuncionParaHabilitar([](ConfiguracionDePantallas* c, IdDePantalla id, bool habilitar) -> EstadoCG {
    if (!valida(c) || c->terminada_) return errorCG::argumentoIlegal;
    c->pasos_.push_back(PasoDeHabilitar{id, habilitar});
    return errorCG::exito;
  });
}

}  // namespace zv::plataforma
