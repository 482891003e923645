/*
 * Reads the shared event state (the record of events, the held keys and buttons, the screen lock
 * mark) and clears or resizes parts of it. Each access runs under candado and hands back copies,
 * so a result does not change as new events arrive. Two calls in a row are separate snapshots.
 */
#include "Plataforma/Eventos/HistorialDeEventos.h"

#include <utility>

#include "Plataforma/Eventos/MaquinaDeEventos.h"

namespace zv::plataforma {
namespace {

// The filter runs while the lock is held, so keep it short; the returned vector is complete before
// the lock is released.
template <class Filtro>
std::vector<EntradaDelHistorial> copiar(Filtro&& filtro) {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  return e.registro.entradas(std::forward<Filtro>(filtro));
}

}  // namespace

std::vector<EntradaDelHistorial> HistorialDeEventos::entradas() {
  return copiar([](const EntradaDelHistorial&) { return true; });
}

std::vector<EntradaDelHistorial> HistorialDeEventos::desde(std::uint64_t secuencia) {
  // Strictly greater: desde(5) starts at 6. A number taken from ultimaSecuencia() beforehand thus
  // selects just the entries numbered after it.
  return copiar([secuencia](const EntradaDelHistorial& e) { return e.secuencia > secuencia; });
}

std::uint64_t HistorialDeEventos::ultimaSecuencia() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  return e.secuencia;
}

void HistorialDeEventos::vaciar() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  // Nothing here resets secuencia, so numbers taken earlier still work with desde().
  e.registro.vaciar();
}

void HistorialDeEventos::fijarCapacidad(std::size_t entradas) {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  e.registro.fijarCapacidad(entradas);
}

std::vector<CodigoDeTecla> HistorialDeEventos::teclasAbajo() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  std::vector<CodigoDeTecla> lista;
  // Saves testing each bit when no key is held; otherwise the codes come out in ascending order.
  if (e.teclas.none()) return lista;
  for (std::size_t t = 0; t < e.teclas.size(); ++t)
    if (e.teclas.test(t)) lista.push_back(static_cast<CodigoDeTecla>(t));
  return lista;
}

std::vector<std::uint32_t> HistorialDeEventos::botonesAbajo() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  std::vector<std::uint32_t> lista;
  for (std::size_t b = 0; b < e.botones.size(); ++b)
    if (e.botones.test(b)) lista.push_back(static_cast<std::uint32_t>(b));
  return lista;
}

std::optional<std::uint64_t> HistorialDeEventos::pantallaBloqueada() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  return e.bloqueo;
}

void HistorialDeEventos::desbloquearPantalla() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  e.bloqueo.reset();
}

}  // namespace zv::plataforma
