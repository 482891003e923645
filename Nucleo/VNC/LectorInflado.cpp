#include "Nucleo/VNC/LectorInflado.h"

#include <algorithm>
#include <cstring>

namespace zv {

using plataforma::Asincrono;

namespace {
// Enough for many tiles or rows per refill, small enough to stay in cache.
constexpr std::size_t ventanaHabitual = 256 * 1024;
}  // namespace

LectorInflado::LectorInflado(LectorRFB& lector, Inflador& inflador, std::vector<std::uint8_t>& ventana,
                             std::uint64_t comprimidos, std::uint64_t limite)
    : lector_(lector), inflador_(inflador), porLeer_(comprimidos), limite_(limite), ventana_(ventana) {}

Asincrono<std::span<const std::uint8_t>> LectorInflado::pedir(std::size_t minimo) {
  if (fin_ - inicio_ < minimo && !agotado_) co_await llenar(minimo);
  co_return std::span<const std::uint8_t>(ventana_.data() + inicio_, fin_ - inicio_);
}

Asincrono<bool> LectorInflado::llenar(std::size_t minimo) {
  if (inicio_ > 0) {
    std::memmove(ventana_.data(), ventana_.data() + inicio_, fin_ - inicio_);
    fin_ -= inicio_;
    inicio_ = 0;
  }
  // Never more room than the payload may fill, unless the decoder asks.
  const auto habitual = static_cast<std::size_t>(std::min<std::uint64_t>(ventanaHabitual, limite_ + 1));
  const std::size_t tamano = std::max(minimo, habitual);
  if (ventana_.size() < tamano) ventana_.resize(tamano);
  for (;;) {
    if (entrada_.empty() && porLeer_ > 0 && fin_ < minimo) {
      entrada_ = co_await lector_.leerHasta(
          static_cast<std::size_t>(std::min<std::uint64_t>(porLeer_, LectorRFB::pasoMaximo)));
      porLeer_ -= entrada_.size();
    }
    const auto antes = entrada_.size();
    const auto n = inflador_.inflarEn(entrada_, std::span(ventana_).subspan(fin_));
    fin_ += n;
    producidos_ += n;
    if (producidos_ > limite_) throw FallaVNC::protocolo("zlib: más de " + std::to_string(limite_) + " bytes");
    // Input already taken is inflated while the window has room, so that
    // the next request needs no step of its own.
    if (fin_ >= minimo && (entrada_.empty() || fin_ == ventana_.size())) co_return true;
    if (n == 0 && entrada_.size() == antes) {
      if (entrada_.empty() && porLeer_ == 0) {
        agotado_ = true;
        co_return fin_ >= minimo;
      }
      if (!entrada_.empty()) throw FallaVNC::protocolo("zlib: sin avance");
    }
  }
}

Asincrono<void> LectorInflado::terminar() {
  while (!agotado_) {
    inicio_ = fin_ = 0;
    co_await llenar(ventana_.size() > 0 ? ventana_.size() : 1);
  }
  inicio_ = fin_ = 0;
}

}  // namespace zv
