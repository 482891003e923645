#pragma once
// AVAudioPCMBuffer: PCM frames of one format, with a fixed capacity and a
// frame length that says how many of them hold sound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Plataforma/Sonido/FormatoDeSonido.h"
#include "Plataforma/Sonido/TiposDeSonido.h"

namespace zv::plataforma {

class BuferPCMDeSonido {
 public:
  // AVAudioPCMBuffer(pcmFormat:frameCapacity:): null for an unusable format.
  static std::shared_ptr<BuferPCMDeSonido> crear(const FormatoDeSonido& formato, std::uint32_t capacidad);

  const FormatoDeSonido& formato() const noexcept { return formato_; }
  std::uint32_t capacidad() const noexcept { return capacidad_; }
  std::uint32_t longitud() const noexcept { return longitud_; }
  // Cut to the capacity.
  void fijarLongitud(std::uint32_t cuadros) noexcept { longitud_ = cuadros < capacidad_ ? cuadros : capacidad_; }

  // floatChannelData / int16ChannelData: null when the samples are of the
  // other type. An interleaved buffer has only channel 0, holding every
  // channel in turn.
  float* datosFlotantes(std::uint32_t canal = 0) noexcept;
  const float* datosFlotantes(std::uint32_t canal = 0) const noexcept;
  std::int16_t* datosEnteros16(std::uint32_t canal = 0) noexcept;
  const std::int16_t* datosEnteros16(std::uint32_t canal = 0) const noexcept;

  // The start of each stored buffer (one when interleaved), for converters.
  std::vector<std::uint8_t*> planos() noexcept;
  std::vector<const std::uint8_t*> planos() const noexcept;
  // mutableAudioBufferList: the stored buffers as a render block fills them,
  // each as long as the frame length.
  std::vector<BuferDeSonido> buferes();

 private:
  BuferPCMDeSonido(const FormatoDeSonido& formato, std::uint32_t capacidad);
  void* plano(std::uint32_t canal) const noexcept;

  FormatoDeSonido formato_;
  std::uint32_t capacidad_;
  std::uint32_t longitud_ = 0;
  std::vector<std::vector<std::byte>> almacen_;
};

}  // namespace zv::plataforma
