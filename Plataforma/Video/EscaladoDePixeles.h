#pragma once
// Scaling between pixel buffers (what vImage does for CoreVideo buffers):
// one area of a buffer into the whole of another of the same packed
// format, BGRA or 'l10r'. 'l10r' keeps its ten bits per component. Any
// thread; no state.

#include <cstdint>

#include "Plataforma/Video/BuferDePixeles.h"

namespace zv::plataforma {

// The area (x, y, ancho, alto) of `origen`, clipped to it, into all of
// `destino`. False for other formats, differing formats or an empty area.
bool escalarPixeles(const BuferDePixeles& origen, std::int32_t x, std::int32_t y, std::int32_t ancho, std::int32_t alto,
                    BuferDePixeles& destino);

}  // namespace zv::plataforma
