#pragma once
// USB HID keyboard-page usages that the viewer side names.

#include <cstdint>

namespace zv::TeclaHID {

inline constexpr std::uint16_t retorno = 40;
inline constexpr std::uint16_t escape = 41;
inline constexpr std::uint16_t borrar = 42;  // backspace
inline constexpr std::uint16_t tabulador = 43;
inline constexpr std::uint16_t derecha = 79;
inline constexpr std::uint16_t izquierda = 80;
inline constexpr std::uint16_t abajo = 81;
inline constexpr std::uint16_t arriba = 82;

}  // namespace zv::TeclaHID
