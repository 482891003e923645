#pragma once
// Test tones for the sound path of a WebRTC call: what the capture would
// hand the host's audio device, and a measure of how much of a received
// signal lies at one frequency.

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

// The share (0 to 1) of one channel's energy at `frecuencia` (Goertzel) in
// interleaved 16-bit stereo at 48 kHz.
inline double parteEnFrecuencia(const std::vector<std::int16_t>& intercalado, int canal, double frecuencia) {
  const std::size_t n = intercalado.size() / 2;
  if (n == 0) return 0;
  const double w = 2 * std::numbers::pi * frecuencia / 48000.0;
  const double coeficiente = 2 * std::cos(w);
  double s1 = 0, s2 = 0, total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = intercalado[2 * i + canal];
    total += x * x;
    const double s = x + coeficiente * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  if (total == 0) return 0;
  const double potencia = s1 * s1 + s2 * s2 - coeficiente * s1 * s2;
  // A pure sine of amplitude A over n samples gives potencia = (A n / 2)^2
  // and total = A^2 n / 2: the ratio below is then 1.
  return potencia * 2 / (double(n) * total);
}

}  // namespace zv::pruebas
