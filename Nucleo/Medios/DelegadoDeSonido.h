#pragma once
// The engine's audio-device delegate: what a platform audio device calls to
// hand recorded sound to the engine and to pull the sound it plays. Both
// carry 16-bit interleaved PCM at 48 kHz in the first buffer of the list,
// with that buffer's channel count; recorded data goes on bus 1, playout is
// pulled on bus 0.

#include <cstdint>
#include <functional>
#include <memory>

#include "Plataforma/Sonido/TiposDeSonido.h"

namespace zv {

// The shape of the delegate's playout callback, as a platform player takes it.
using RetrollamadaDeReproduccion = std::function<plataforma::EstadoDeSonido(
    std::uint32_t& banderas, const plataforma::MarcaDeTiempoDeSonido& marca, std::int64_t bus, std::uint32_t cuadros,
    plataforma::ListaDeBuferesDeSonido& datos)>;

class DelegadoDeSonido {
 public:
  virtual ~DelegadoDeSonido() = default;

  // Deliver recorded data. From one thread at a time (the capture's sound
  // queue, a tap); may block briefly.
  virtual plataforma::EstadoDeSonido entregarDatosGrabados(std::uint32_t& banderas,
                                                           const plataforma::MarcaDeTiempoDeSonido& marca,
                                                           std::int64_t bus, std::uint32_t cuadros,
                                                           const plataforma::ListaDeBuferesDeSonido& datos) = 0;

  // Get playout data: fills `cuadros` frames. Called on the real-time I/O
  // thread: takes no lock and allocates nothing.
  virtual plataforma::EstadoDeSonido obtenerDatosDeReproduccion(std::uint32_t& banderas,
                                                                const plataforma::MarcaDeTiempoDeSonido& marca,
                                                                std::int64_t bus, std::uint32_t cuadros,
                                                                plataforma::ListaDeBuferesDeSonido& datos) = 0;

  // The playout callback of a delegate, holding it strongly.
  static RetrollamadaDeReproduccion retrollamadaDeReproduccion(std::shared_ptr<DelegadoDeSonido> delegado) {
    return [delegado = std::move(delegado)](std::uint32_t& banderas, const plataforma::MarcaDeTiempoDeSonido& marca,
                                            std::int64_t bus, std::uint32_t cuadros,
                                            plataforma::ListaDeBuferesDeSonido& datos) {
      return delegado->obtenerDatosDeReproduccion(banderas, marca, bus, cuadros, datos);
    };
  }
};

}  // namespace zv
