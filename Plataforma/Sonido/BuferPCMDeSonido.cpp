/*
 * Allocates the sample memory for one format up front and hands out typed or raw pointers into it.
 * Interleaved sound takes a single plane, other sound one plane per channel, and every accessor
 * follows from that layout. The frame length starts at 0 and affects only the sizes given by
 * buferes(), not the memory.
 */
#include "Plataforma/Sonido/BuferPCMDeSonido.h"

namespace zv::plataforma {

std::shared_ptr<BuferPCMDeSonido> BuferPCMDeSonido::crear(const FormatoDeSonido& formato, std::uint32_t capacidad) {
  if (!formato.valido()) return nullptr;
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<BuferPCMDeSonido>(new BuferPCMDeSonido(formato, capacidad));
}

BuferPCMDeSonido::BuferPCMDeSonido(const FormatoDeSonido& formato, std::uint32_t capacidad)
    : formato_(formato), capacidad_(capacidad) {
  const std::size_t planos = formato.intercalado() ? 1 : formato.canales();
  // For 480 frames of 2 channels with 4-byte samples: one plane of 960 samples (3840 bytes)
  // interleaved, or two planes of 480 (1920 bytes each). The bytes start at zero.
  const std::size_t muestrasPorPlano = std::size_t(capacidad) * (formato.intercalado() ? formato.canales() : 1);
  almacen_.assign(planos, std::vector<std::byte>(muestrasPorPlano * formato.bytesPorMuestra()));
}

void* BuferPCMDeSonido::plano(std::uint32_t canal) const noexcept {
  // In an interleaved buffer this makes channel 1 and above null, whatever the channel count.
  if (canal >= almacen_.size()) return nullptr;
  return const_cast<std::byte*>(almacen_[canal].data());
}

float* BuferPCMDeSonido::datosFlotantes(std::uint32_t canal) noexcept {
  if (formato_.comun() != FormatoComunDeSonido::flotante32) return nullptr;
  return static_cast<float*>(plano(canal));
}

const float* BuferPCMDeSonido::datosFlotantes(std::uint32_t canal) const noexcept {
  return const_cast<BuferPCMDeSonido*>(this)->datosFlotantes(canal);
}

std::int16_t* BuferPCMDeSonido::datosEnteros16(std::uint32_t canal) noexcept {
  if (formato_.comun() != FormatoComunDeSonido::entero16) return nullptr;
  return static_cast<std::int16_t*>(plano(canal));
}

const std::int16_t* BuferPCMDeSonido::datosEnteros16(std::uint32_t canal) const noexcept {
  return const_cast<BuferPCMDeSonido*>(this)->datosEnteros16(canal);
}

std::vector<std::uint8_t*> BuferPCMDeSonido::planos() noexcept {
  std::vector<std::uint8_t*> r;
  for (auto& p : almacen_) r.push_back(reinterpret_cast<std::uint8_t*>(p.data()));
  return r;
}

std::vector<const std::uint8_t*> BuferPCMDeSonido::planos() const noexcept {
  std::vector<const std::uint8_t*> r;
  for (const auto& p : almacen_) r.push_back(reinterpret_cast<const std::uint8_t*>(p.data()));
  return r;
}

std::vector<BuferDeSonido> BuferPCMDeSonido::buferes() {
  const std::uint32_t canales = formato_.intercalado() ? formato_.canales() : 1;
  std::vector<BuferDeSonido> r;
  // Sizes come from the frame length, so set it before asking: 100 frames of interleaved
  // 2-channel, 2-byte sound give 400 bytes, and a new buffer gives 0.
  for (auto& p : almacen_) r.push_back({canales, longitud_ * canales * formato_.bytesPorMuestra(), p.data()});
  return r;
}

}  // namespace zv::plataforma
