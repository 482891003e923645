/*
 * Lets tests set up and inspect the simulated machine. Each call works on the shared state under
 * its own Acceso, and whatever the change collected is sent when that ends. Displays are attached
 * or removed at once, while delays, failures and imposed modes are just stored here and take
 * effect when later operations consult them. Getters return copies, which later changes do not
 * touch.
 */
#include "Plataforma/Pantallas/SimulacionDePantallas.h"

#include <algorithm>

#include "Plataforma/Pantallas/MaquinaDePantallas.h"

namespace zv::plataforma {

using detalle::Acceso;

void SimulacionDePantallas::reiniciar() {
  Acceso a;
  detalle::restablecer(a);
}

IdDePantalla SimulacionDePantallas::agregar(DescripcionDePantalla d) {
  Acceso a;
  detalle::PantallaEnMaquina p;
  p.id = detalle::nuevoId(a);
  p.fabricante = d.fabricante;
  p.modelo = d.modelo;
  p.serie = d.serie;
  p.uuid = std::move(d.uuid);
  p.integrada = d.integrada;
  // Sizes past what the machine accepts are cut to it rather than allocated.
  auto acotar = [](ModoDePantalla m) {
    // A side of 0 becomes 1, so no mode is left without pixels.
    auto lado = [](std::size_t v) {
      return std::clamp<std::size_t>(v, 1, static_cast<std::size_t>(ladoMaximoDePantalla));
    };
    return ModoDePantalla{lado(m.ancho), lado(m.alto), lado(m.anchoEnPixeles), lado(m.altoEnPixeles), m.frecuencia};
  };
  p.modo = acotar(d.modo);
  for (auto& m : d.modos) m = acotar(m);
  p.modos = detalle::ofertaDe(p.modo, d.modos);
  p.imagen->semilla = p.id;
  a.m.pantallas.push_back(std::move(p));
  // ponerEnLinea works on the stored entry, so the display has to be in the list first; p is empty
  // of its contents by now.
  detalle::ponerEnLinea(a, a.m.pantallas.back());
  a.salida.guardar = true;
  return a.m.pantallas.back().id;
}

void SimulacionDePantallas::quitar(IdDePantalla id) {
  Acceso a;
  detalle::borrar(a, id);
}

void SimulacionDePantallas::fijarRetardos(const RetardosDePantallas& retardos) {
  Acceso a;
  // aplicarAjustes reads its delay when it schedules, so an arrival already waiting keeps the old
  // one.
  a.m.retardos = retardos;
}

RetardosDePantallas SimulacionDePantallas::retardos() {
  Acceso a;
  return a.m.retardos;
}

void SimulacionDePantallas::fallar(PasoDePantallas paso, int veces, int saltar, EstadoCG codigo) {
  Acceso a;
  // Replaces what was left of an earlier request for the same step. With veces 2 and saltar 1, the
  // next use works and the two after it fail.
  a.m.fallos[static_cast<std::size_t>(paso)] = {veces, saltar, codigo};
}

void SimulacionDePantallas::fijarFuncionParaHabilitar(bool presente) {
  Acceso a;
  a.m.funcionParaHabilitar = presente;
}

void SimulacionDePantallas::imponerModos(IdDePantalla id, std::optional<std::vector<ModoDePantalla>> modos) {
  Acceso a;
  // An unknown id is ignored; nullopt brings back the display's own offer.
  if (auto* p = a.m.buscar(id)) p->modosImpuestos = std::move(modos);
}

std::vector<RegistroDeConfiguracion> SimulacionDePantallas::configuraciones() {
  Acceso a;
  return a.m.configuraciones;
}

void SimulacionDePantallas::vaciarConfiguraciones() {
  Acceso a;
  a.m.configuraciones.clear();
}

std::optional<DescriptorDePantallaVirtual> SimulacionDePantallas::descriptorDe(IdDePantalla id) {
  Acceso a;
  const auto* p = a.m.buscar(id);
  if (!p || !p->virtual_) return std::nullopt;
  return p->virtual_->descriptor;
}

std::optional<AjustesDePantallaVirtual> SimulacionDePantallas::ajustesDe(IdDePantalla id) {
  Acceso a;
  const auto* p = a.m.buscar(id);
  if (!p || !p->virtual_) return std::nullopt;
  // Also absent for a virtual display that has had no settings accepted yet.
  return p->virtual_->ajustes;
}

int SimulacionDePantallas::virtualesVivas() {
  Acceso a;
  return detalle::virtualesVivas(a);
}

bool SimulacionDePantallas::existe(IdDePantalla id) {
  Acceso a;
  // True as well for a virtual display still waiting to come online.
  return a.m.buscar(id) != nullptr;
}

bool SimulacionDePantallas::habilitada(IdDePantalla id) {
  Acceso a;
  const auto* p = a.m.buscar(id);
  return p && p->habilitada;
}

}  // namespace zv::plataforma
