/*
 * Holds process-wide switches that make chosen video steps fail on demand and hardware seem
 * absent. fallar arms a step, debeFallar is asked at that step and counts down, and restablecer
 * clears everything. One lock guards it all.
 */
#include "Plataforma/Video/SimulacionDeVideo.h"

#include <array>
#include <mutex>

namespace zv::plataforma {
namespace {

struct Fallo {
  int veces = 0;
  int saltar = 0;
};

struct Estado {
  std::mutex candado;
  bool hardware = true;
  std::array<Fallo, static_cast<std::size_t>(PasoDeVideo::cantidad)> fallos{};
};

Estado& estado() {
  static Estado* e = new Estado;  // used by sessions that may outlive statics
  return *e;
}

}  // namespace

void SimulacionDeVideo::fijarHardwareDisponible(bool disponible) {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  e.hardware = disponible;
}

bool SimulacionDeVideo::hardwareDisponible() {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  return e.hardware;
}

void SimulacionDeVideo::fallar(PasoDeVideo paso, int veces, int saltar) {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  e.fallos[static_cast<std::size_t>(paso)] = {veces, saltar};
}

void SimulacionDeVideo::restablecer() {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  e.hardware = true;
  e.fallos.fill({});
}

// After fallar(paso, 2, 1) four queries answer false, true, true, false. A negative veces is never
// counted down, so the step keeps failing until it is set again.
bool SimulacionDeVideo::debeFallar(PasoDeVideo paso) {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  auto& f = e.fallos[static_cast<std::size_t>(paso)];
  if (f.veces == 0) return false;
  if (f.saltar > 0) {
    --f.saltar;
    return false;
  }
  if (f.veces > 0) --f.veces;
  return true;
}

}  // namespace zv::plataforma
