#pragma once
// What became of a viewer's request to start dictation on the Mac.

#include <cstdint>

#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {

enum class ResultadoDelDictado : std::uint8_t {
  pulsado,           // the dictation menu command was pressed
  sinElemento,       // no dictation command in the front app's menus
  sinAccesibilidad,  // the host lacks the accessibility permission
  fallo,             // pressing the command failed
};

template <>
inline constexpr std::uint8_t numeroDeCasos<ResultadoDelDictado> = 4;

}  // namespace zv
