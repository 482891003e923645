#pragma once
// Signals: the termination signals of the host, and a signal source (a
// dispatch source for signals) on a signalfd.

#include <functional>
#include <initializer_list>
#include <memory>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv::plataforma {

// Blocks SIGINT and SIGTERM for every thread started after the call, so only
// esperarSenalDeFin() sees them. Call first thing in main.
void bloquearSenalesDeFin();
// Waits for SIGINT or SIGTERM and returns its number.
int esperarSenalDeFin();

class DescriptorVigilado;

// Calls `alRecibir` with the signal's number on `ejecutor` each time one of
// `senales` reaches the process. The signals are blocked for the calling
// thread and every thread it starts later, and read from a signalfd: an
// ignored signal would never reach the descriptor. Make it first thing in
// main, before any thread starts, so that no thread takes the signal with its
// default action. Dropping the source stops the calls (drop it as
// DescriptorVigilado says); the signals stay blocked.
class FuenteDeSenales {
 public:
  FuenteDeSenales(std::initializer_list<int> senales, Ejecutor ejecutor, std::function<void(int)> alRecibir);
  ~FuenteDeSenales();
  FuenteDeSenales(const FuenteDeSenales&) = delete;
  FuenteDeSenales& operator=(const FuenteDeSenales&) = delete;

 private:
  std::unique_ptr<DescriptorVigilado> vigilado_;
};

}  // namespace zv::plataforma
