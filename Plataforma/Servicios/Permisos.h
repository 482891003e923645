#pragma once
// The two privacy permissions the host needs: screen recording
// (CGPreflightScreenCaptureAccess, CGRequestScreenCaptureAccess) and
// accessibility (AXIsProcessTrusted, AXIsProcessTrustedWithOptions with the
// prompt option). Thread-safe.
//
// Simulated: one process-wide switch per permission, both granted on the
// default machine. The screen-capture stand-in reads the same switch, so a
// missing permission fails capture as it does on a Mac. A request shows the
// system's prompt once per process and never grants anything by itself; the
// person at the Mac (a test) grants it.

namespace zv::plataforma {

class Permisos {
 public:
  // CGPreflightScreenCaptureAccess.
  static bool grabacionDePantalla();
  // CGRequestScreenCaptureAccess: prompts the first time, answers the switch.
  static bool pedirGrabacionDePantalla();
  // AXIsProcessTrusted.
  static bool accesibilidad();
  // AXIsProcessTrustedWithOptions; with `preguntar`, prompts when not trusted.
  static bool accesibilidadPreguntando(bool preguntar);

  // --- The simulated machine -------------------------------------------
  // Both granted, no prompt shown yet.
  static void reiniciar();
  static void fijarGrabacionDePantalla(bool concedido);
  static void fijarAccesibilidad(bool concedido);
  // How many times each system prompt has been shown.
  static int avisosDeGrabacion();
  static int avisosDeAccesibilidad();
};

}  // namespace zv::plataforma
