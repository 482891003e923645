#pragma once
// Shared vocabulary of the display stand-in (CoreGraphics display
// services): display ids, status codes, display modes, reconfiguration
// flags and configuration scopes.

#include <cstddef>
#include <cstdint>

namespace zv::plataforma {

// CGDirectDisplayID; 0 is no display (kCGNullDirectDisplay).
using IdDePantalla = std::uint32_t;
inline constexpr IdDePantalla ningunaPantalla = 0;

// CGError: 0 is success.
using EstadoCG = std::int32_t;
namespace errorCG {
inline constexpr EstadoCG exito = 0;
inline constexpr EstadoCG fallo = 1000;
inline constexpr EstadoCG argumentoIlegal = 1001;
inline constexpr EstadoCG noSePuedeCompletar = 1004;
inline constexpr EstadoCG noImplementado = 1006;
inline constexpr EstadoCG fueraDeRango = 1007;
inline constexpr EstadoCG operacionInvalida = 1010;
inline constexpr EstadoCG ningunoDisponible = 1011;
}  // namespace errorCG

// CGDisplayModeRef: the size in points, the backing size in pixels and the
// refresh rate.
struct ModoDePantalla {
  std::size_t ancho = 0;
  std::size_t alto = 0;
  std::size_t anchoEnPixeles = 0;
  std::size_t altoEnPixeles = 0;
  double frecuencia = 60;
  bool operator==(const ModoDePantalla&) const = default;
};

// CGDisplayChangeSummaryFlags.
using BanderasDeCambio = std::uint32_t;
namespace cambioDePantalla {
inline constexpr BanderasDeCambio comienzo = 1u << 0;  // kCGDisplayBeginConfigurationFlag
inline constexpr BanderasDeCambio movida = 1u << 1;
inline constexpr BanderasDeCambio principal = 1u << 2;
inline constexpr BanderasDeCambio modo = 1u << 3;
inline constexpr BanderasDeCambio agregada = 1u << 4;
inline constexpr BanderasDeCambio quitada = 1u << 5;
inline constexpr BanderasDeCambio habilitada = 1u << 8;
inline constexpr BanderasDeCambio deshabilitada = 1u << 9;
inline constexpr BanderasDeCambio espejo = 1u << 10;
inline constexpr BanderasDeCambio sinEspejo = 1u << 11;
inline constexpr BanderasDeCambio formaDelEscritorio = 1u << 12;
}  // namespace cambioDePantalla

// CGConfigureOption.
enum class AlcanceDeConfiguracion : std::uint32_t {
  soloEstaApp = 0,  // kCGConfigureForAppOnly: undone when the process quits on a Mac
  sesion = 1,       // kCGConfigureForSession
  permanente = 2,   // kCGConfigurePermanently
};

// Vendor number of a display the system cannot identify.
inline constexpr std::uint32_t fabricanteDesconocido = 0xFFFFFFFFu;

// The largest side, in pixels, of any display mode or picture the simulated
// machine accepts; larger requests are refused, never allocated.
inline constexpr std::int64_t ladoMaximoDePantalla = 16384;

}  // namespace zv::plataforma
