#pragma once
// A process-exit source (a dispatch source for a process's exit) on a pidfd,
// and the signal-0 test of whether a process exists.

#include <sys/types.h>

#include <functional>
#include <memory>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv::plataforma {

class DescriptorVigilado;

// kill(pid, 0): false only when no such process exists. A process that the
// caller may not signal (another user's) counts as present, and so does one
// that has ended but is not reaped yet.
bool procesoExiste(pid_t pid);

// Calls `alTerminar` once on `ejecutor` when the process `pid` (> 0) ends,
// soon after construction when it no longer exists. A process that has
// ended but is not reaped yet has ended. Where the kernel has no pidfd, the
// source falls back to testing with signal 0 every 0.1 s on the process
// clock; there an unreaped process still counts as running. Dropping the
// source stops it (drop it as DescriptorVigilado says).
class FuenteDeFinDeProceso {
 public:
  static constexpr Duracion intervaloSinPidfd = std::chrono::milliseconds(100);

  FuenteDeFinDeProceso(pid_t pid, Ejecutor ejecutor, std::function<void()> alTerminar);
  ~FuenteDeFinDeProceso();
  FuenteDeFinDeProceso(const FuenteDeFinDeProceso&) = delete;
  FuenteDeFinDeProceso& operator=(const FuenteDeFinDeProceso&) = delete;

  // Tests: sources made while set behave as on a kernel without pidfd_open.
  static void simularSinPidfd(bool simular);

 private:
  struct Sondeo;
  std::unique_ptr<DescriptorVigilado> vigilado_;
  std::shared_ptr<Sondeo> sondeo_;
};

}  // namespace zv::plataforma
