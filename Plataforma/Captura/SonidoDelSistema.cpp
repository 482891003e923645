/*
 * Stamps one buffer of float channels with its place on a running sample count and offers that one
 * sample to each live stream.
 */
#include "Plataforma/Captura/SonidoDelSistema.h"

#include <atomic>

#include "Plataforma/Captura/FlujoDeCaptura.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Sonido/MuestraDeSonido.h"

namespace zv::plataforma {

void SonidoDelSistema::reproducir(const std::vector<std::vector<float>>& canales, bool deEsteProceso) {
  if (canales.empty() || canales.front().empty()) return;
  // The sound's own clock: samples played so far.
  static std::atomic<std::int64_t> reproducidas{0};
  const auto n = static_cast<std::int64_t>(canales.front().size());
  // The count before this buffer is its start time, so concurrent calls get separate ranges: after
  // 480 samples, the next starts at 480/48000 s.
  const std::int64_t desde = reproducidas.fetch_add(n);
  auto muestra = MuestraDeSonido::flotante(frecuencia, canales, false, {desde, static_cast<std::int32_t>(frecuencia)});
  if (!muestra) return;
  for (const auto& f : SimulacionDeCaptura::flujos()) f->recibirSonido(muestra, deEsteProceso);
}

}  // namespace zv::plataforma
