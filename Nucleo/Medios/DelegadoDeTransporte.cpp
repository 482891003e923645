/*
 * Converts between device buffers of any length and the fixed blocks of the transport, in both
 * directions. Recorded frames pile up in grabado_ and leave whenever it is full; playout drains
 * porReproducir_ and asks for another block when it is empty. The transport is stored twice, under
 * a mutex for recording and as an atomic for playout, so that the render thread never waits for a
 * lock.
 */
#include "Nucleo/Medios/DelegadoDeTransporte.h"

#include <algorithm>
#include <cstring>

#include "modules/audio_device/include/audio_device_defines.h"

namespace zv {

namespace pl = plataforma;

void DelegadoDeTransporte::fijarTransporte(webrtc::AudioTransport* transporte) {
  transporteDeReproduccion_.store(transporte, std::memory_order_release);
  std::lock_guard bloqueo(candadoDeGrabacion_);
  transporteDeGrabacion_ = transporte;
}

webrtc::AudioTransport* DelegadoDeTransporte::transporte() const {
  return transporteDeReproduccion_.load(std::memory_order_acquire);
}

// Only a flag is set, because cuadrosPendientes_ belongs to the render thread, which clears it
// itself on its next call.
void DelegadoDeTransporte::reiniciarReproduccion() { reiniciarReproduccion_.store(true, std::memory_order_release); }

void DelegadoDeTransporte::reiniciarGrabacion() {
  std::lock_guard bloqueo(candadoDeGrabacion_);
  cuadrosGrabados_ = 0;
}

pl::EstadoDeSonido DelegadoDeTransporte::entregarDatosGrabados(std::uint32_t&, const pl::MarcaDeTiempoDeSonido&,
                                                               std::int64_t, std::uint32_t cuadros,
                                                               const pl::ListaDeBuferesDeSonido& datos) {
  if (datos.buferes.empty()) return pl::estados::parametroIncorrecto;
  const auto& b = datos.buferes[0];
  const std::uint32_t canales = b.canales;
  // A sample takes 2 bytes, so 480 stereo frames need 1920; with 1919 the division gives 479 and
  // the delivery is refused whole, before anything is stored. Zero channels must be ruled out
  // before dividing.
  if (canales == 0 || canales > canalesMaximos || !b.datos || b.bytes / (2 * canales) < cuadros)
    return pl::estados::parametroIncorrecto;
  const auto* origen = static_cast<const std::int16_t*>(b.datos);

  // Held across the transport's call so that fijarTransporte() cannot
  // return while the old transport is in use; WebRTC's capture path does
  // not call back into the device.
  std::lock_guard bloqueo(candadoDeGrabacion_);
  // Samples are interleaved, so a partial block with another channel count can't be continued and
  // is dropped.
  if (canales != canalesGrabados_) {
    cuadrosGrabados_ = 0;
    canalesGrabados_ = canales;
  }
  std::uint32_t hechos = 0;
  while (hechos < cuadros) {
    // Takes what fits in the block or what is left of the input, whichever is less. From an empty
    // block, 512 frames send 480 and leave 32; the next 512 add 448 to complete a block, send it
    // and leave 64.
    const std::uint32_t n = std::min(cuadrosPorBloque - cuadrosGrabados_, cuadros - hechos);
    std::copy_n(origen + std::size_t(hechos) * canales, std::size_t(n) * canales,
                grabado_.data() + std::size_t(cuadrosGrabados_) * canales);
    cuadrosGrabados_ += n;
    hechos += n;
    if (cuadrosGrabados_ < cuadrosPorBloque) break;
    // Emptied even when there is no transport: that sound is discarded, and recording starts with
    // fresh data once one is set.
    cuadrosGrabados_ = 0;
    if (transporteDeGrabacion_) {
      std::uint32_t nivelNuevo = 0;
      transporteDeGrabacion_->RecordedDataIsAvailable(grabado_.data(), cuadrosPorBloque, 2 * canales, canales,
                                                      frecuencia, 0, 0, 0, false, nivelNuevo);
    }
  }
  return pl::estados::correcto;
}

pl::EstadoDeSonido DelegadoDeTransporte::obtenerDatosDeReproduccion(std::uint32_t&, const pl::MarcaDeTiempoDeSonido&,
                                                                    std::int64_t, std::uint32_t cuadros,
                                                                    pl::ListaDeBuferesDeSonido& datos) {
  // Done before the buffer is checked, so a restart request is honoured even if this call is
  // refused.
  if (reiniciarReproduccion_.exchange(false, std::memory_order_acq_rel)) cuadrosPendientes_ = 0;
  if (datos.buferes.empty() || !datos.buferes[0].datos) return pl::estados::parametroIncorrecto;
  auto& b = datos.buferes[0];
  const std::uint32_t canales = b.canales;
  if (canales == 0 || canales > canalesMaximos) {
    // The device may play the buffer despite the error, so it is silenced rather than left with
    // old contents.
    std::memset(b.datos, 0, b.bytes);
    return pl::estados::parametroIncorrecto;
  }
  auto* destino = static_cast<std::int16_t*>(b.datos);
  // A short buffer is filled as far as it goes, not refused: 512 stereo frames asked into 1920
  // bytes give 480.
  const std::uint32_t caben = std::min(cuadros, b.bytes / (2 * canales));
  if (canales != canalesPendientes_) {
    cuadrosPendientes_ = 0;
    canalesPendientes_ = canales;
  }
  auto* transporte = transporteDeReproduccion_.load(std::memory_order_acquire);
  std::uint32_t hechos = 0;
  while (hechos < caben) {
    if (cuadrosPendientes_ == 0) {
      pedirBloque(transporte, canales);
      cuadrosPendientes_ = cuadrosPorBloque;
    }
    const std::uint32_t n = std::min(cuadrosPendientes_, caben - hechos);
    // Pending frames sit at the end of the block, so reading starts at 480 minus their count.
    // After a first render of 512 frames, 448 of the second block are pending and the next one
    // starts at frame 32.
    const auto* desde = porReproducir_.data() + std::size_t(cuadrosPorBloque - cuadrosPendientes_) * canales;
    std::copy_n(desde, std::size_t(n) * canales, destino + std::size_t(hechos) * canales);
    hechos += n;
    cuadrosPendientes_ -= n;
  }
  return pl::estados::correcto;
}

// Leaves a full block in every case, with silence if there is no transport or it reports failure,
// so the caller can count on cuadrosPorBloque frames.
void DelegadoDeTransporte::pedirBloque(webrtc::AudioTransport* transporte, std::uint32_t canales) {
  const std::size_t muestras = std::size_t(cuadrosPorBloque) * canales;
  std::size_t salidas = 0;
  std::int64_t transcurrido = -1;
  std::int64_t ntp = -1;
  if (!transporte || transporte->NeedMorePlayData(cuadrosPorBloque, 2 * canales, canales, frecuencia,
                                                  porReproducir_.data(), salidas, &transcurrido, &ntp) != 0)
    std::fill_n(porReproducir_.data(), muestras, std::int16_t{0});
}

}  // namespace zv
