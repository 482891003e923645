#pragma once
// Reads what the character keys of the Mac's current keyboard layout type,
// with no modifier, Shift, Option and Shift-Option, for the viewer to label
// its keys. Main thread only; nothing is kept between reads.

#include <array>
#include <cstdint>
#include <optional>

#include "Nucleo/Protocolo/DistribucionDelTeclado.h"

namespace zv::LectorDeDistribucion {

// The Mac virtual key codes read, in order: 0 to 47 without Return (36),
// then the grave-accent key (50).
inline constexpr std::array<std::uint16_t, 48> codigos = [] {
  std::array<std::uint16_t, 48> c{};
  std::size_t i = 0;
  for (std::uint16_t k = 0; k <= 47; ++k)
    if (k != 36) c[i++] = k;
  c[i] = 50;
  return c;
}();

// The current layout with its 48 keys, or nothing when there is no current
// layout source or it has no key-layout data.
std::optional<DistribucionDelTeclado> leer();

}  // namespace zv::LectorDeDistribucion
