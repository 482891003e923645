#pragma once
// A value guarded by a lock of its own: every access is one short critical
// section, so no caller can hold it while calling out.

#include <mutex>
#include <utility>

namespace zv::plataforma {

template <class T>
class Protegido {
 public:
  constexpr Protegido() = default;
  explicit Protegido(T valor) : valor_(std::move(valor)) {}
  Protegido(const Protegido&) = delete;
  Protegido& operator=(const Protegido&) = delete;

  T leer() const {
    std::lock_guard bloqueo(candado_);
    return valor_;
  }
  void escribir(T valor) {
    std::lock_guard bloqueo(candado_);
    valor_ = std::move(valor);
  }
  // Reads and writes in one step; `f` must not call out.
  template <class F>
  decltype(auto) con(F&& f) {
    std::lock_guard bloqueo(candado_);
    return std::forward<F>(f)(valor_);
  }

 private:
  mutable std::mutex candado_;
  T valor_{};
};

}  // namespace zv::plataforma
