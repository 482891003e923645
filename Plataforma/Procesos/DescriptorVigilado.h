#pragma once
// The readiness of one descriptor as a dispatch source: a signalfd, a pidfd.
// Shared by the sources in this folder.

#include <functional>
#include <memory>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv::plataforma {

class DescriptorVigilado {
 public:
  // Takes `fd` over and calls `alEstarListo` on `ejecutor` each time it can
  // be read, for as long as the call answers true. Drop it on that
  // executor's thread, or once the executor runs nothing more: dropping it
  // stops the calls and closes the descriptor.
  DescriptorVigilado(int fd, Ejecutor ejecutor, std::function<bool()> alEstarListo);
  ~DescriptorVigilado();
  DescriptorVigilado(const DescriptorVigilado&) = delete;
  DescriptorVigilado& operator=(const DescriptorVigilado&) = delete;

 private:
  struct Estado;
  std::shared_ptr<Estado> estado_;
};

}  // namespace zv::plataforma
