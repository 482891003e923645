#pragma once
// Consumes one stream in a task of its own and keeps every element, so that
// a test thread can wait (with a limit) for what it expects. The stream's
// owner must outlive the recolector or end the stream first.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "Plataforma/Concurrencia/Flujo.h"
#include "Plataforma/Concurrencia/Tarea.h"

namespace zv::pruebas {

template <class T>
class Recolector {
 public:
  explicit Recolector(plataforma::Flujo<T>& flujo) {
    tarea_ = plataforma::Tarea::iniciar([this, f = &flujo]() -> plataforma::Asincrono<void> {
      for (;;) {
        auto v = co_await f->siguiente();
        std::lock_guard bloqueo(candado_);
        if (!v) {
          fin_ = true;
          cambio_.notify_all();
          co_return;
        }
        elementos_.push_back(std::move(*v));
        cambio_.notify_all();
      }
    });
  }
  ~Recolector() {
    tarea_.cancelar();
    tarea_.esperarBloqueando();
  }
  Recolector(const Recolector&) = delete;
  Recolector& operator=(const Recolector&) = delete;

  // True once `condicion` holds for what has come; false after `limite`.
  bool esperar(const std::function<bool(const std::vector<T>&)>& condicion,
               std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    std::unique_lock bloqueo(candado_);
    return cambio_.wait_for(bloqueo, limite, [&] { return condicion(elementos_); });
  }
  bool esperarCantidad(std::size_t n, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    return esperar([n](const std::vector<T>& v) { return v.size() >= n; }, limite);
  }
  bool esperarFin(std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    std::unique_lock bloqueo(candado_);
    return cambio_.wait_for(bloqueo, limite, [&] { return fin_; });
  }

  std::vector<T> elementos() const {
    std::lock_guard bloqueo(candado_);
    return elementos_;
  }
  bool terminado() const {
    std::lock_guard bloqueo(candado_);
    return fin_;
  }

 private:
  mutable std::mutex candado_;
  std::condition_variable cambio_;
  std::vector<T> elementos_;
  bool fin_ = false;
  plataforma::Tarea tarea_;
};

}  // namespace zv::pruebas
