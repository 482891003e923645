#pragma once
// "The Mac's sound" that ScreenCaptureKit captures: what the Mac plays, fed
// by tests as 48 kHz float channels. Each running stream that captures
// audio receives it as a sample on its audio output's queue; sound played
// by this process itself is left out of streams that exclude it.
// Thread-safe.

#include <vector>

namespace zv::plataforma {

class SonidoDelSistema {
 public:
  static constexpr double frecuencia = 48000;

  // One buffer of the Mac's sound, one vector per channel (all of one
  // length). `deEsteProceso`: played by this process.
  static void reproducir(const std::vector<std::vector<float>>& canales, bool deEsteProceso = false);
};

}  // namespace zv::plataforma
