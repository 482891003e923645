#pragma once
// Flujo<T>: Swift's AsyncStream. Unbounded; fed from any thread through its
// Continuacion; finished once, after which yields are dropped; consumed by
// one task with `co_await flujo.siguiente()`, which gives nullopt at the end.
// Cancelling the consuming task ends the stream, as in Swift.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Plataforma/Concurrencia/Asincrono.h"

namespace zv::plataforma {

template <class T>
class Flujo {
  using Espera = ::zv::plataforma::Continuacion<std::optional<T>>;

  struct Estado {
    std::mutex candado;
    std::deque<T> cola;
    bool terminado = false;
    std::optional<Espera> esperando;
    std::function<void()> alTerminar;

    // Ends the stream; returns what must run outside the lock.
    std::pair<std::optional<Espera>, std::function<void()>> terminarBloqueado() {
      if (terminado) return {};
      terminado = true;
      auto f = std::move(alTerminar);
      alTerminar = nullptr;
      if (!cola.empty()) return {std::nullopt, std::move(f)};  // what is queued is still delivered
      return {std::exchange(esperando, std::nullopt), std::move(f)};
    }
  };

 public:
  class Continuacion {
   public:
    // Queues one element; false (and dropped) after the end.
    bool entregar(T valor) const { return dar(std::move(valor), false); }

    // Queues `valor` as the last element and ends the stream in one step,
    // so that nothing yielded from another thread meanwhile can follow it;
    // false (and dropped) after the end.
    bool terminarCon(T valor) const { return dar(std::move(valor), true); }

    // Ends the stream; the consumer still gets what was queued before.
    void terminar() const {
      std::pair<std::optional<Espera>, std::function<void()>> r;
      {
        std::lock_guard bloqueo(e_->candado);
        r = e_->terminarBloqueado();
      }
      if (r.first) r.first->reanudar(std::nullopt);
      if (r.second) r.second();
    }

    // Swift's onTermination: runs once, when the stream ends for any reason.
    void alTerminar(std::function<void()> f) const {
      {
        std::lock_guard bloqueo(e_->candado);
        if (!e_->terminado) {
          e_->alTerminar = std::move(f);
          return;
        }
      }
      f();
    }

    bool terminado() const {
      std::lock_guard bloqueo(e_->candado);
      return e_->terminado;
    }

    // Elements queued and not yet taken by the consumer.
    std::size_t enCola() const {
      std::lock_guard bloqueo(e_->candado);
      return e_->cola.size();
    }

   private:
    // Hands `valor` to the waiting consumer or queues it; with `ultimo`, the
    // stream ends under the same lock.
    bool dar(T valor, bool ultimo) const {
      std::optional<Espera> despertar;
      std::function<void()> alTerminar;
      {
        std::lock_guard bloqueo(e_->candado);
        if (e_->terminado) return false;
        if (e_->esperando) {
          despertar = std::exchange(e_->esperando, std::nullopt);
        } else {
          e_->cola.push_back(std::move(valor));
        }
        if (ultimo) alTerminar = e_->terminarBloqueado().second;
      }
      if (despertar) despertar->reanudar(std::optional<T>(std::move(valor)));
      if (alTerminar) alTerminar();
      return true;
    }

    friend class Flujo;
    explicit Continuacion(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
    std::shared_ptr<Estado> e_;
  };

  static std::pair<Flujo, Continuacion> crear() {
    auto e = std::make_shared<Estado>();
    return {Flujo(e), Continuacion(e)};
  }

  Flujo() = default;
  Flujo(Flujo&&) noexcept = default;
  Flujo& operator=(Flujo&& otro) noexcept {
    if (this != &otro) {
      soltar();
      e_ = std::move(otro.e_);
    }
    return *this;
  }
  Flujo(const Flujo&) = delete;
  Flujo& operator=(const Flujo&) = delete;
  // A stream nobody consumes any more is ended (its onTermination runs).
  ~Flujo() { soltar(); }

  bool valido() const noexcept { return static_cast<bool>(e_); }

  Asincrono<std::optional<T>> siguiente() {
    auto e = e_;
    if (!e) co_return std::nullopt;
    auto toma = tomar(*e);
    if (toma.lista) co_return std::move(toma.valor);
    if (cancelada()) {
      Continuacion(e).terminar();
      co_return std::nullopt;
    }
    // Named first: see the rule on temporaries in Asincrono.h.
    auto espera = esperarSiguiente(std::move(e));
    co_return co_await espera;
  }

 private:
  explicit Flujo(std::shared_ptr<Estado> e) : e_(std::move(e)) {}

  static EsperaDeContinuacion<std::optional<T>> esperarSiguiente(std::shared_ptr<Estado> e) {
    return conContinuacion<std::optional<T>>(
        [e](Espera c) {
          // Checked again under the lock: an element or the end may have
          // come since the first look.
          std::optional<T> listo;
          {
            std::lock_guard bloqueo(e->candado);
            if (!e->cola.empty()) {
              listo.emplace(std::move(e->cola.front()));
              e->cola.pop_front();
            } else if (!e->terminado) {
              e->esperando.emplace(c);
              return;
            }
          }
          c.reanudar(std::move(listo));
        },
        [e](Espera c) {
          std::function<void()> alTerminar;
          {
            std::lock_guard bloqueo(e->candado);
            e->esperando.reset();  // `c` itself is resumed below
            alTerminar = e->terminarBloqueado().second;
          }
          c.reanudar(std::nullopt);
          if (alTerminar) alTerminar();
        });
  }

  // What the stream has now: an element, its end, or nothing yet. Kept
  // out of the coroutine body so no lock lives across its frame.
  struct Toma {
    bool lista = false;  // an element or the end is in `valor`
    std::optional<T> valor;
  };
  static Toma tomar(Estado& e) {
    std::lock_guard bloqueo(e.candado);
    Toma t;
    if (!e.cola.empty()) {
      t.lista = true;
      t.valor.emplace(std::move(e.cola.front()));
      e.cola.pop_front();
    } else if (e.terminado) {
      t.lista = true;
    }
    return t;
  }
  void soltar() {
    if (e_) Continuacion(e_).terminar();
    e_.reset();
  }
  std::shared_ptr<Estado> e_;
};

}  // namespace zv::plataforma
