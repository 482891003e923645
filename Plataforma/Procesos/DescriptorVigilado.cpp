/*
 * Turns one descriptor's readiness into repeated callbacks on an executor. Each wait is armed
 * again once the callback has answered true, so calls never overlap. A pending wait shares
 * ownership of the state, which therefore outlives its owner until the last handler has run.
 */
#include "Plataforma/Procesos/DescriptorVigilado.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <atomic>

namespace zv::plataforma {

struct DescriptorVigilado::Estado : std::enable_shared_from_this<Estado> {
  Estado(int fd, Ejecutor ejecutor, std::function<bool()> f)
      : descriptor(std::move(ejecutor), fd), alEstarListo(std::move(f)) {}

  void esperar() {
    descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                          [yo = shared_from_this()](const std::error_code& e) {
                            // Closing the descriptor ends a pending wait with an error; detenido
                            // stops a handler that was already queued as a success.
                            if (e || yo->detenido) return;
                            if (yo->alEstarListo()) yo->esperar();
                          });
  }

  asio::posix::basic_stream_descriptor<Ejecutor> descriptor;
  std::function<bool()> alEstarListo;
  std::atomic<bool> detenido{false};
};

DescriptorVigilado::DescriptorVigilado(int fd, Ejecutor ejecutor, std::function<bool()> alEstarListo)
    : estado_(std::make_shared<Estado>(fd, std::move(ejecutor), std::move(alEstarListo))) {
  estado_->esperar();
}

DescriptorVigilado::~DescriptorVigilado() {
  estado_->detenido = true;
  // The descriptor is closed where its waits run, never beside them.
  asio::post(estado_->descriptor.get_executor(), [e = estado_] {
    std::error_code ignorado;
    e->descriptor.close(ignorado);
  });
}

}  // namespace zv::plataforma
