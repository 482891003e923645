#pragma once
// Short names for the modifier sets the key tests combine, one place for
// every test of the key filter and the profiles.

#include "Nucleo/Protocolo/Modificadores.h"

namespace zv::pruebas::modificadores {

inline constexpr Modificadores ninguno{};
inline constexpr Modificadores may = Modificadores::mayusculas;
inline constexpr Modificadores ctl = Modificadores::control;
inline constexpr Modificadores opc = Modificadores::opcion;
inline constexpr Modificadores cmd = Modificadores::comando;

}  // namespace zv::pruebas::modificadores
