#pragma once
// ColaSerial: a serial dispatch queue with a label, on a strand of the
// shared pool. Work runs one at a time, in submission order.

#include <asio/strand.hpp>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv::plataforma {

// sync() onto the queue that is running it (directly or through a chain of
// sync calls) would deadlock; it is refused with this instead.
class ErrorDeCola : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ColaSerial {
 public:
  explicit ColaSerial(std::string etiqueta, Ejecutor base = grupo());

  const std::string& etiqueta() const noexcept { return d_->etiqueta; }
  // The queue as an executor, for a task to move onto (cambiarA).
  Ejecutor ejecutor() const { return d_->hebra; }
  // True while the calling thread runs work of this queue.
  bool enEstaCola() const noexcept;

  void async(std::function<void()> trabajo) const;

  // Runs `trabajo` on the queue and waits for it. Throws ErrorDeCola when
  // called from the queue itself.
  template <class F>
  auto sync(F&& trabajo) const -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    comprobarSync();
    std::packaged_task<R()> paquete(std::forward<F>(trabajo));
    auto futuro = paquete.get_future();
    ejecutarSync([&paquete] { paquete(); });
    return futuro.get();
  }

  // asyncAfter: runs `trabajo` on the queue after `espera`.
  IdTemporizador despuesDe(Duracion espera, std::function<void()> trabajo) const;

  // A repeating timer on the queue (a dispatch timer source): first after
  // `primera`, then every `intervalo`, until cancelled. Ticks that a blocked
  // queue or a stalled process made it miss run as one late tick; the next
  // comes at the following point of the original schedule.
  class Temporizador {
   public:
    Temporizador() = default;
    void cancelar();
    bool activo() const;

   private:
    friend class ColaSerial;
    struct Estado;
    std::shared_ptr<Estado> e_;
  };
  Temporizador temporizador(Duracion primera, Duracion intervalo, std::function<void()> trabajo) const;

 private:
  struct Datos {
    std::string etiqueta;
    asio::strand<Ejecutor> hebra;
  };
  void comprobarSync() const;
  // Posts `f` and blocks until it has run, marking the sync chain so a
  // nested sync back onto a waiting queue is refused.
  void ejecutarSync(const std::function<void()>& f) const;
  std::shared_ptr<Datos> d_;
};

}  // namespace zv::plataforma
