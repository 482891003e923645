#pragma once
// Every heap allocation in the benchmark executable is counted (Asignaciones.cpp
// replaces operator new), so that a benchmark can report how many it made per
// iteration ("asignaciones") and fail when it was meant to make none.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>

namespace zv::bench {

std::size_t asignacionesHastaAhora();

// Reports the allocations per iteration made while it lives, and fails the
// benchmark when it was asked for a number and saw another.
class ContadorDeAsignaciones {
 public:
  explicit ContadorDeAsignaciones(benchmark::State& estado) : estado_(estado), inicio_(asignacionesHastaAhora()) {}
  void cerrar(std::optional<double> esperadas);

 private:
  benchmark::State& estado_;
  std::size_t inicio_;
};

}  // namespace zv::bench
