#pragma once
// The figures of one statistics snapshot of a peer connection, as the
// viewer shows them on screen.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_report.h"

namespace zv {

struct Medidas {
  double cuadrosPorSegundo = 0;
  // Video bit rate since the previous snapshot, in 10^6 bits per second.
  double megabitsPorSegundo = 0;
  double idaYVueltaMs = 0;
  // "H265", "H265 4:4:4", "H264 10 bits", ...
  std::string codec;
  std::int64_t ancho = 0;
  std::int64_t alto = 0;
  double colchonMs = 0;
  // Audio received so far, in kilobytes of 1000 bytes.
  double sonidoKB = 0;
  double energiaDelSonido = 0;

  bool operator==(const Medidas&) const = default;
};

// A report condensed into Medidas, with the video byte count to hand to the
// next snapshot.
struct Condensado {
  Medidas medidas;
  double bytes = 0;
  // Kilobytes and energy of the first received sound object that carried
  // energy, for the once-per-process arrival line.
  std::optional<std::pair<double, double>> sonidoConEnergia;
};

// `bitsPorComponente`: that of the last video format a decoder saw.
// `segundos`: the time since the snapshot that gave `bytesAntes`.
Condensado condensarEstadisticas(const webrtc::RTCStatsReport& informe, double bytesAntes, double segundos,
                                 int bitsPorComponente);

}  // namespace zv
