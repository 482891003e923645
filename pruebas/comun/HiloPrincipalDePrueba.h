#pragma once
// Runs the main executor on a thread of its own while a test needs it.

#include <thread>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv::pruebas {

class HiloPrincipalDePrueba {
 public:
  HiloPrincipalDePrueba() : hilo_([] { plataforma::correrHiloPrincipal(); }) {}
  ~HiloPrincipalDePrueba() {
    plataforma::detenerHiloPrincipal();
    hilo_.join();
  }
  std::thread::id id() const { return hilo_.get_id(); }

 private:
  std::thread hilo_;
};

}  // namespace zv::pruebas
