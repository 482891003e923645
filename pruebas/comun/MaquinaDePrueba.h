#pragma once
// A test on the simulated Mac's displays and capture: the default machine
// (one built-in display, no windows, both permissions, capture without
// failures), the main executor running, and the virtual clock. Also a way
// to start an asynchronous operation and look at its outcome once the
// clock has moved.

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "HiloPrincipalDePrueba.h"
#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Servicios/Permisos.h"

namespace zv::plataforma {
// Rectangles read as the system writes them in failures.
inline void PrintTo(const Rectangulo& r, std::ostream* os) { *os << r.texto(); }
}  // namespace zv::plataforma

namespace zv::pruebas {

inline void reiniciarMaquina() {
  plataforma::SimulacionDePantallas::reiniciar();
  plataforma::SimulacionDeCaptura::reiniciar();
  plataforma::RegistroDeVentanas::reiniciar();
  plataforma::Permisos::reiniciar();
}

class PruebaDeMaquina : public ::testing::Test {
 protected:
  PruebaDeMaquina() { reiniciarMaquina(); }
  ~PruebaDeMaquina() override {
    reloj.asentar();
    reiniciarMaquina();
  }

  HiloPrincipalDePrueba principal;
  plataforma::RelojVirtual reloj;
};

// The outcome of an operation started with lanzar().
template <class T>
struct Desenlace {
  struct Estado {
    std::optional<T> valor;
    std::exception_ptr error;
    std::atomic<bool> terminado{false};
  };
  std::shared_ptr<Estado> estado = std::make_shared<Estado>();
  plataforma::Tarea tarea;

  bool terminado() const { return estado->terminado; }
  // The value; fails the test when it threw or has not ended.
  T& valor() const {
    EXPECT_TRUE(estado->terminado) << "la operación no terminó";
    if (estado->error) std::rethrow_exception(estado->error);
    return *estado->valor;
  }
  std::exception_ptr error() const { return estado->error; }
};

// Starts `cuerpo` (a callable returning Asincrono<T>) as a task on
// `ejecutor`; its value or exception lands in the result.
template <class F>
auto lanzar(F cuerpo, plataforma::Ejecutor ejecutor = plataforma::grupo()) {
  using T = decltype(std::declval<F&>()().await_resume());
  using Valor = std::conditional_t<std::is_void_v<T>, bool, T>;
  Desenlace<Valor> d;
  auto estado = d.estado;
  d.tarea = plataforma::Tarea::iniciar(std::move(ejecutor),
                                       [estado, c = std::move(cuerpo)]() mutable -> plataforma::Asincrono<void> {
                                         try {
                                           if constexpr (std::is_void_v<T>) {
                                             co_await c();
                                             estado->valor = true;
                                           } else {
                                             estado->valor.emplace(co_await c());
                                           }
                                         } catch (...) {
                                           estado->error = std::current_exception();
                                         }
                                         estado->terminado = true;
                                       });
  return d;
}

}  // namespace zv::pruebas
