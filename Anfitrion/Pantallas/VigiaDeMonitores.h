#pragma once
// The host's side of the monitor watcher: while the Mac's own monitors are
// switched off or mirrored, a small helper program in the bundle waits for
// this process to end and then reopens the application, whose start-up
// brings the monitors back. These two functions start it and stop it.
//
// Main thread only, as is the one process they keep.

#include <optional>

#include "Plataforma/Procesos/ProcesoHijo.h"

namespace zv {

// Makes sure a watcher runs: starts "zv-vesk-vigia" from the bundle with this
// process's id and the bundle's path, unless the one started before still
// runs. A failure is logged; the monitors then stay without a watcher.
void lanzarVigia();

// Stops the watcher, if one was started: SIGTERM while it still runs. It is
// reaped in the background once it has ended.
void quitarVigia();

// The last watcher started successfully (main thread only).
std::optional<plataforma::ProcesoHijo>& procesoDelVigia();

}  // namespace zv
