#pragma once
// Change notices of an observable object, one per property that changed:
// the views subscribe, the object announces each store that changed a
// value, and each subscriber is called with the property. Main thread only,
// as the objects that use it.
//
// A subscription lasts as long as its handle; dropping the handle (or
// calling cancelar) stops the calls at once, also in the middle of a round
// of notices, and is safe after the object has gone. A subscriber may store
// properties (whose notices then run inside its call) and subscribe or
// unsubscribe others; one added during a round is called from the next.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zv {

template <class Propiedad>
class RegistroDeObservacion {
 public:
  using Observador = std::function<void(Propiedad)>;

 private:
  struct Entrada {
    Observador observador;
    bool activa = true;
  };
  using Entradas = std::vector<std::shared_ptr<Entrada>>;

 public:
  class Suscripcion {
   public:
    Suscripcion() = default;
    Suscripcion(Suscripcion&& otra) noexcept
        : entradas_(std::move(otra.entradas_)), entrada_(std::move(otra.entrada_)) {}
    Suscripcion& operator=(Suscripcion&& otra) noexcept {
      if (this != &otra) {
        cancelar();
        entradas_ = std::move(otra.entradas_);
        entrada_ = std::move(otra.entrada_);
      }
      return *this;
    }
    ~Suscripcion() { cancelar(); }

    void cancelar() {
      if (!entrada_) return;
      entrada_->activa = false;
      if (auto lista = entradas_.lock()) std::erase(*lista, entrada_);
      entrada_.reset();
      entradas_.reset();
    }
    bool activa() const noexcept { return entrada_ && entrada_->activa; }

   private:
    friend class RegistroDeObservacion;
    Suscripcion(std::weak_ptr<Entradas> entradas, std::shared_ptr<Entrada> entrada)
        : entradas_(std::move(entradas)), entrada_(std::move(entrada)) {}
    std::weak_ptr<Entradas> entradas_;
    std::shared_ptr<Entrada> entrada_;
  };

  [[nodiscard]] Suscripcion observar(Observador observador) {
    auto entrada = std::make_shared<Entrada>(Entrada{std::move(observador)});
    entradas_->push_back(entrada);
    return Suscripcion(entradas_, std::move(entrada));
  }

  // Calls every subscriber, in the order they subscribed.
  void avisar(Propiedad propiedad) const {
    const Entradas ronda = *entradas_;
    for (const auto& e : ronda)
      if (e->activa) e->observador(propiedad);
  }

  std::size_t suscriptores() const noexcept { return entradas_->size(); }

 private:
  std::shared_ptr<Entradas> entradas_ = std::make_shared<Entradas>();
};

}  // namespace zv
