#pragma once
// NSApplicationDidChangeScreenParametersNotification: AppKit tells the
// application, through the default notification centre and on the main
// thread, that the displays changed (added, removed, moved, a new mode).
//
// Simulated: the displays stand-in posts it once for every change it makes,
// after the reconfiguration callbacks, and only while someone observes it.

#include <string_view>

namespace zv::plataforma {

inline constexpr std::string_view cambioDeParametrosDePantalla = "NSApplicationDidChangeScreenParametersNotification";

// Posts the notification on the main executor when the default centre has
// an observer for it; any thread.
void avisarCambioDeParametrosDePantalla();

}  // namespace zv::plataforma
