#pragma once
// CoreGraphics display queries (CGMainDisplayID, CGGetOnlineDisplayList,
// CGGetActiveDisplayList, CGDisplayVendorNumber and its siblings,
// CGDisplayCreateUUIDFromDisplayID, CGDisplayBounds, CGDisplayMirrorsDisplay,
// CGDisplayIsActive, CGDisplayIsMain, CGDisplayCopyDisplayMode,
// CGDisplayCopyAllDisplayModes) over the simulated machine of
// SimulacionDePantallas. Thread-safe.
//
// A display is online while it is attached and not switched off long
// enough to leave; it is active while online, switched on and not mirroring
// another. The main display is at the origin of global display space.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv::plataforma {

class Pantallas {
 public:
  // CGMainDisplayID; ningunaPantalla when no display is active.
  static IdDePantalla principal();

  // CGGetOnlineDisplayList / CGGetActiveDisplayList: with `ids` null,
  // `cantidad` receives how many there are; otherwise the first
  // min(capacidad, total) ids are written, main display first, and
  // `cantidad` receives that number.
  static EstadoCG enLinea(std::uint32_t capacidad, IdDePantalla* ids, std::uint32_t* cantidad);
  static EstadoCG activas(std::uint32_t capacidad, IdDePantalla* ids, std::uint32_t* cantidad);

  // CGDisplayVendorNumber, CGDisplayModelNumber, CGDisplaySerialNumber;
  // fabricanteDesconocido for an id the system does not know.
  static std::uint32_t fabricante(IdDePantalla id);
  static std::uint32_t modelo(IdDePantalla id);
  static std::uint32_t serie(IdDePantalla id);
  // CGDisplayCreateUUIDFromDisplayID then CFUUIDCreateString: uppercase
  // 8-4-4-4-12 text; absent when the display has none or is not known.
  static std::optional<std::string> uuid(IdDePantalla id);

  // CGDisplayBounds in global points; all zero for an unknown id. A display
  // that mirrors another has its master's bounds.
  static Rectangulo limites(IdDePantalla id);
  // CGDisplayMirrorsDisplay: the master, or ningunaPantalla.
  static IdDePantalla espejoDe(IdDePantalla id);
  static bool estaActiva(IdDePantalla id);
  static bool esPrincipal(IdDePantalla id);
  static bool estaEnLinea(IdDePantalla id);

  // CGDisplayCopyDisplayMode: absent for a display that is not online.
  static std::optional<ModoDePantalla> modoActual(IdDePantalla id);
  // CGDisplayCopyAllDisplayModes; `conDuplicadosDeBajaResolucion` is the
  // option kCGDisplayShowDuplicateLowResolutionModes, which adds the 1×
  // modes that share their point size with a HiDPI one. Absent (a null
  // array) for a display that is not online.
  static std::optional<std::vector<ModoDePantalla>> todosLosModos(IdDePantalla id, bool conDuplicadosDeBajaResolucion);
};

}  // namespace zv::plataforma
