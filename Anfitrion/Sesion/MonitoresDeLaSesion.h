#pragma once
// The Mac's physical monitors are one for the whole process, while sessions
// overlap: a replaced session closes after its successor has started, and
// a viewer's pending session may close while another one runs. This keeps
// which session last switched the monitors off or mirrored them, so that
// only that session's end brings them back. Main thread only.

#include <cstdint>
#include <memory>

namespace zv::MonitoresDeLaSesion {

// Switches the physical monitors off or mirrors them onto `pantalla` for
// `sesion`, which becomes their owner.
void apagarOEspejar(const std::weak_ptr<const void>& sesion, std::uint32_t pantalla);

// Brings the monitors back now (a pending retry cancelled first), unless a
// session other than `sesion` that still exists switched them last. True
// when they were restored.
bool restaurar(const std::weak_ptr<const void>& sesion);

}  // namespace zv::MonitoresDeLaSesion
