#pragma once
// The "IOHIDSystem" service: finding it, opening a parameter connection to
// it and reading or setting the Caps Lock state (IOHIDGetModifierLockState,
// IOHIDSetModifierLockState). Thread-safe.
//
// Simulated: a machine with a Caps Lock that starts off; tests can take the
// service away, make opening or setting fail with a result code, press
// Caps Lock as the person at the Mac would, and count what is left open.

#include <string_view>

#include "Plataforma/IOKit/RetornoIO.h"

namespace zv::plataforma {

class SistemaHID {
 public:
  static constexpr std::uint32_t tipoDeConexionDeParametros = 1;  // kIOHIDParamConnectType
  static constexpr std::uint32_t selectorBloqMayus = 1;           // kIOHIDCapsLockState

  // IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching(clase)):
  // a retained service, or none.
  static ObjetoIO servicioQueCoincide(std::string_view clase);
  // IOServiceOpen(servicio, mach_task_self(), tipo, &conexion).
  static RetornoIO abrir(ObjetoIO servicio, std::uint32_t tipo, ObjetoIO& conexion);
  // IOServiceClose.
  static RetornoIO cerrar(ObjetoIO conexion);
  // IOObjectRelease.
  static RetornoIO liberar(ObjetoIO objeto);
  // IOHIDGetModifierLockState / IOHIDSetModifierLockState on an open
  // connection; only the Caps Lock selector is known.
  static RetornoIO leerEstadoDeBloqueo(ObjetoIO conexion, std::uint32_t selector, bool& estado);
  static RetornoIO fijarEstadoDeBloqueo(ObjetoIO conexion, std::uint32_t selector, bool estado);

  // --- The simulated machine -------------------------------------------
  // Caps Lock off, the service present, no failures, nothing open.
  static void reiniciar();
  static void fijarServicioPresente(bool presente);
  // Opening answers `codigo` from now on (exito clears).
  static void fijarFalloAlAbrir(RetornoIO codigo);
  // Setting the state answers `codigo` and changes nothing (exito clears).
  static void fijarFalloAlFijar(RetornoIO codigo);
  static bool bloqMayus();
  // The person at the Mac presses Caps Lock.
  static void pulsarBloqMayus(bool encendido);
  static int conexionesAbiertas();
  static int serviciosRetenidos();
};

}  // namespace zv::plataforma
