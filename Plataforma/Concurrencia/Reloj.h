#pragma once
// The process's clocks and timers. Real by default; a test installs a
// RelojVirtual, whose time moves only when the test advances it.

#include <chrono>
#include <cstdint>
#include <functional>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv::plataforma {

using Duracion = std::chrono::nanoseconds;
// The continuous clock (monotonic, counts while asleep).
using Instante = std::chrono::steady_clock::time_point;
// Wall-clock time (Date).
using Fecha = std::chrono::system_clock::time_point;

using IdTemporizador = std::uint64_t;

class Reloj {
 public:
  static Instante ahora();
  static Fecha fecha();
  // Time since the machine started (virtual time since install in tests).
  static Duracion tiempoEncendido();

  // Runs `trabajo` on `ejecutor` once the continuous clock reaches `cuando`.
  static IdTemporizador programar(Instante cuando, Ejecutor ejecutor, std::function<void()> trabajo);
  static IdTemporizador programarEn(Duracion espera, Ejecutor ejecutor, std::function<void()> trabajo) {
    return programar(ahora() + espera, std::move(ejecutor), std::move(trabajo));
  }
  // True when the timer was still pending and will now never run.
  static bool cancelar(IdTemporizador id);
};

// While one exists, the process runs on virtual time. Timers fire only inside
// avanzar(), in deadline order, each after the work the previous one started
// has settled; so a chain of sleeps finishes without real waiting.
class RelojVirtual {
 public:
  RelojVirtual();
  ~RelojVirtual();
  RelojVirtual(const RelojVirtual&) = delete;
  RelojVirtual& operator=(const RelojVirtual&) = delete;

  void avanzar(Duracion d);
  // Moves time on by `d` at once and fires nothing, as a process that
  // stalled (a queue blocked, the machine asleep) sees it: what fell due
  // meanwhile fires late, at the next avanzar().
  void saltar(Duracion d);
  // Moves the wall clock alone by `d` (either way), as when the Mac's
  // clock is set; the continuous clock and the timers are not touched.
  void moverFecha(Duracion d);
  // From now on `f` runs on the reading thread at every read of the wall
  // clock, after the time is read and before it is answered: it may move
  // the clock (a clock that ticks between two reads) or hold the reader (a
  // thread stopped at a known point). None stops it.
  void alLeerLaFecha(std::function<void()> f);
  // Waits for the counted executors to go idle without moving time.
  void asentar();
  Instante ahora() const;
  std::size_t temporizadoresPendientes() const;
};

}  // namespace zv::plataforma
