#pragma once
// Runs the main executor on a thread of its own while a test needs it.

#include <thread>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv::pruebas {

class HiloPrincipalDePrueba {
 public:
  HiloPrincipalDePrueba() : hilo_([](std::stop_token fin) { plataforma::correrHiloPrincipal(fin); }) {}
  // Ends this run alone (std::jthread asks its token, then joins): when the
  // test or the code under test has already stopped the loop, a stop of the
  // executor's own would be kept for the next test's loop and starve it.
  ~HiloPrincipalDePrueba() = default;
  std::thread::id id() const { return hilo_.get_id(); }
  // Waits until another's stop has ended the run.
  void esperarFin() { hilo_.join(); }

 private:
  std::jthread hilo_;
};

}  // namespace zv::pruebas
