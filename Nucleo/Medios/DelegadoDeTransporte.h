#pragma once
// The delegate that an audio device module hands its platform device: it
// feeds WebRTC's AudioTransport, which takes and gives exactly 10 ms
// (480 frames at 48 kHz) per call, from buffers of any size. Partial blocks
// wait for the next call, so no sample is lost or repeated.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Nucleo/Medios/DelegadoDeSonido.h"

namespace webrtc {
class AudioTransport;
}

namespace zv {

class DelegadoDeTransporte final : public DelegadoDeSonido {
 public:
  static constexpr std::uint32_t frecuencia = 48000;
  static constexpr std::uint32_t cuadrosPorBloque = frecuencia / 100;
  static constexpr std::uint32_t canalesMaximos = 2;

  // Any thread. Waits for a recorded delivery in progress, so the old
  // transport is not reached once this returns. The render path reads the
  // transport without a lock: the caller stops playout before changing it.
  void fijarTransporte(webrtc::AudioTransport* transporte);
  webrtc::AudioTransport* transporte() const;

  // Forget the part of a block left from an earlier playout or recording.
  // Any thread; playout's takes effect at the next render.
  void reiniciarReproduccion();
  void reiniciarGrabacion();

  plataforma::EstadoDeSonido entregarDatosGrabados(std::uint32_t& banderas,
                                                   const plataforma::MarcaDeTiempoDeSonido& marca, std::int64_t bus,
                                                   std::uint32_t cuadros,
                                                   const plataforma::ListaDeBuferesDeSonido& datos) override;
  plataforma::EstadoDeSonido obtenerDatosDeReproduccion(std::uint32_t& banderas,
                                                        const plataforma::MarcaDeTiempoDeSonido& marca,
                                                        std::int64_t bus, std::uint32_t cuadros,
                                                        plataforma::ListaDeBuferesDeSonido& datos) override;

 private:
  using Bloque = std::array<std::int16_t, cuadrosPorBloque * canalesMaximos>;

  void pedirBloque(webrtc::AudioTransport* transporte, std::uint32_t canales);

  // Recording: the capture's or the tap's thread, under the lock, which also
  // keeps the transport from changing during a delivery.
  std::mutex candadoDeGrabacion_;
  webrtc::AudioTransport* transporteDeGrabacion_ = nullptr;
  Bloque grabado_{};
  std::uint32_t cuadrosGrabados_ = 0;
  std::uint32_t canalesGrabados_ = 0;

  // Playout: the real-time thread only, besides the two atomics.
  std::atomic<webrtc::AudioTransport*> transporteDeReproduccion_{nullptr};
  std::atomic<bool> reiniciarReproduccion_{false};
  Bloque porReproducir_{};
  std::uint32_t cuadrosPendientes_ = 0;  // at the end of porReproducir_
  std::uint32_t canalesPendientes_ = 0;
};

}  // namespace zv
