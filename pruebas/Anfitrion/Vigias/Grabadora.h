#pragma once
// The session's send, as the watchers see it: keeps every message, from any
// thread, for the test to read.

#include <functional>
#include <mutex>
#include <vector>

#include "Nucleo/Protocolo/Mensaje.h"

namespace zv::pruebas {

class Grabadora {
 public:
  // Must not outlive the grabadora.
  std::function<void(const Mensaje&)> enviar() {
    return [this](const Mensaje& m) {
      std::lock_guard bloqueo(candado_);
      mensajes_.push_back(m);
    };
  }
  std::vector<Mensaje> mensajes() const {
    std::lock_guard bloqueo(candado_);
    return mensajes_;
  }
  // The messages of one kind, in order.
  template <class C>
  std::vector<C> de() const {
    std::lock_guard bloqueo(candado_);
    std::vector<C> r;
    for (const auto& m : mensajes_)
      if (const auto* c = m.como<C>()) r.push_back(*c);
    return r;
  }
  std::size_t cantidad() const {
    std::lock_guard bloqueo(candado_);
    return mensajes_.size();
  }
  void vaciar() {
    std::lock_guard bloqueo(candado_);
    mensajes_.clear();
  }

 private:
  mutable std::mutex candado_;
  std::vector<Mensaje> mensajes_;
};

}  // namespace zv::pruebas
