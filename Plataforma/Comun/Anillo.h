#pragma once
// A record of the latest entries of the simulated Mac, up to a capacity:
// once full, each new entry takes the place of the oldest, so a host that
// runs for days does not grow with what it did. The slots are made at the
// first entry and kept across vaciar(), so a busy record allocates nothing
// per entry. Not thread-safe: its owner's lock guards it.

#include <cstddef>
#include <utility>
#include <vector>

namespace zv::plataforma {

template <class T>
class Anillo {
 public:
  static constexpr std::size_t capacidadPredeterminada = 4096;

  explicit Anillo(std::size_t capacidad = capacidadPredeterminada) : capacidad_(capacidad) {}

  // The slot of the next entry, for the caller to fill; the oldest entry
  // when the record is full. Null with a capacity of 0 (nothing is kept).
  T* siguiente() {
    if (capacidad_ == 0) return nullptr;
    if (ranuras_.size() != capacidad_) {
      ranuras_.clear();
      ranuras_.resize(capacidad_);
      inicio_ = cuenta_ = 0;
    }
    std::size_t lugar;
    if (cuenta_ < capacidad_) {
      lugar = (inicio_ + cuenta_) % capacidad_;
      ++cuenta_;
    } else {
      lugar = inicio_;  // the oldest goes
      inicio_ = (inicio_ + 1) % capacidad_;
    }
    return &ranuras_[lugar];
  }
  void agregar(T entrada) {
    if (auto* r = siguiente()) *r = std::move(entrada);
  }

  // The kept entries, oldest first, that `filtro` accepts.
  template <class Filtro>
  std::vector<T> entradas(Filtro&& filtro) const {
    std::vector<T> lista;
    lista.reserve(cuenta_);
    for (std::size_t i = 0; i < cuenta_; ++i) {
      const auto& e = ranuras_[(inicio_ + i) % capacidad_];
      if (filtro(e)) lista.push_back(e);
    }
    return lista;
  }
  std::vector<T> entradas() const {
    return entradas([](const T&) { return true; });
  }
  std::size_t cantidad() const noexcept { return cuenta_; }
  std::size_t capacidad() const noexcept { return capacidad_; }

  // Forgets the entries; the slots stay.
  void vaciar() noexcept { inicio_ = cuenta_ = 0; }
  // Forgets the entries too; the slots go when the size changes.
  void fijarCapacidad(std::size_t capacidad) {
    if (capacidad != capacidad_) {
      capacidad_ = capacidad;
      ranuras_.clear();
      ranuras_.shrink_to_fit();
    }
    vaciar();
  }

 private:
  std::vector<T> ranuras_;
  std::size_t capacidad_;
  std::size_t inicio_ = 0;
  std::size_t cuenta_ = 0;
};

}  // namespace zv::plataforma
