#pragma once
// Test tones for the sound path of a WebRTC call: what the capture would
// hand the host's audio device, and the frequencies of a received signal.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "Plataforma/Sonido/MuestraDeSonido.h"

namespace zv::pruebas {

// `cuadros` frames of planar float stereo at 48 kHz from frame `desde`: a
// sine of `izquierda` Hz on the left and one of `derecha` Hz on the right.
inline std::shared_ptr<const plataforma::MuestraDeSonido> tono(double izquierda, double derecha, std::int64_t desde,
                                                               int cuadros, float amplitud = 0.5f) {
  std::vector<std::vector<float>> canales(2, std::vector<float>(cuadros));
  for (int i = 0; i < cuadros; ++i) {
    const double t = double(desde + i) / 48000.0;
    canales[0][i] = amplitud * float(std::sin(2 * std::numbers::pi * izquierda * t));
    canales[1][i] = amplitud * float(std::sin(2 * std::numbers::pi * derecha * t));
  }
  return plataforma::MuestraDeSonido::flotante(48000.0, canales, false, {desde, 48000});
}

// The frequency of one channel of a tone, by its zero crossings over the
// samples that are not silent. Robust to what the receiver's jitter buffer
// does: stretching or shortening the sound by whole periods, or repeating
// one to hide a late packet, keeps the period.
inline double frecuenciaPorCruces(const std::vector<std::int16_t>& intercalado, int canal) {
  const std::size_t n = intercalado.size() / 2;
  std::size_t cruces = 0, sonoras = 0;
  int anterior = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int m = intercalado[2 * i + canal];
    if (m == 0) continue;
    ++sonoras;
    if (anterior != 0 && (m > 0) != (anterior > 0)) ++cruces;
    anterior = m;
  }
  return sonoras == 0 ? 0 : double(cruces) / 2 / (double(sonoras) / 48000.0);
}

}  // namespace zv::pruebas
