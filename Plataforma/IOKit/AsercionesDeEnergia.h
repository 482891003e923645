#pragma once
// IOKit's power-management assertions: taking one by name
// (IOPMAssertionCreateWithName), declaring that the user is active
// (IOPMAssertionDeclareUserActivity) and letting one go
// (IOPMAssertionRelease). Thread-safe.
//
// Simulated: the Mac's table of live assertions, which tests read, with a
// record of every release asked for; tests can make the Mac refuse new
// assertions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Plataforma/IOKit/RetornoIO.h"

namespace zv::plataforma {

// IOPMAssertionID; 0 is none.
using IdDeAsercion = std::uint32_t;

inline constexpr IdDeAsercion ningunaAsercion = 0;
inline constexpr std::uint32_t nivelDeAsercionEncendido = 255;  // kIOPMAssertionLevelOn

// kIOPMAssertPreventUserIdleDisplaySleep.
inline constexpr std::string_view asercionSinReposoDePantalla = "PreventUserIdleDisplaySleep";
// The type of the assertion a user-activity declaration holds.
inline constexpr std::string_view asercionDeUsuarioActivo = "UserIsActive";

// IOPMUserActiveType.
enum class TipoDeActividad : std::uint32_t {
  local = 0,   // kIOPMUserActiveLocal
  remota = 1,  // kIOPMUserActiveRemote
};

struct AsercionDeEnergia {
  IdDeAsercion id = ningunaAsercion;
  std::string tipo;
  std::uint32_t nivel = 0;
  std::string nombre;
  bool operator==(const AsercionDeEnergia&) const = default;
};

class AsercionesDeEnergia {
 public:
  // IOPMAssertionCreateWithName: writes the new assertion's id into `id`.
  // A refused creation leaves `id` as it was.
  static RetornoIO crearConNombre(std::string_view tipo, std::uint32_t nivel, std::string_view nombre,
                                  IdDeAsercion& id);
  // IOPMAssertionDeclareUserActivity: `id` goes both ways. Given the id of a
  // live user-activity assertion, that one is renewed under the new name
  // and the id stays; otherwise a new assertion is made and its id written.
  static RetornoIO declararActividadDelUsuario(std::string_view nombre, TipoDeActividad tipo, IdDeAsercion& id);
  // IOPMAssertionRelease: kIOReturnNotFound for an id that is not live.
  static RetornoIO liberar(IdDeAsercion id);

  // --- The simulated machine -------------------------------------------
  // No assertions, an empty record, new ids counted from 1, nothing refused.
  static void reiniciar();
  // The live assertions, oldest first.
  static std::vector<AsercionDeEnergia> vivas();
  // Every id released, in order, whether it was live or not.
  static std::vector<IdDeAsercion> liberadas();
  // Creations and declarations answer `codigo` and make nothing (exito
  // clears).
  static void fijarRechazo(RetornoIO codigo);
};

}  // namespace zv::plataforma
