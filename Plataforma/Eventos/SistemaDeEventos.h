#pragma once
// The simulated Mac's event system as a whole, for tests: back to the
// default machine (pointer in the middle of the built-in display, no taps,
// nothing held or typed, an empty record numbered from 1, no injected
// failures). Taps made before keep their objects but see no more events.

namespace zv::plataforma {

class SistemaDeEventos {
 public:
  static void reiniciar();
};

}  // namespace zv::plataforma
