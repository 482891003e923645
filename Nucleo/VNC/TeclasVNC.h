#pragma once
// X11 keysyms, which RFB KeyEvents carry, from USB HID keyboard usages,
// from characters and from modifier sets; and the KeyEvent message. Free of
// state apart from one table built once; any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "Nucleo/Protocolo/Modificadores.h"

namespace zv::TeclasVNC {

inline constexpr std::uint32_t mayusculas = 0xFFE1;  // Shift_L
inline constexpr std::uint32_t control = 0xFFE3;     // Control_L
inline constexpr std::uint32_t alt = 0xFFE9;         // Alt_L
inline constexpr std::uint32_t comando = 0xFFEB;     // Super_L

// The keysym of a key on the keyboard page; letters give lower case. Nothing
// for a usage without one (Power, usage 0...).
std::optional<std::uint32_t> keysym(std::uint16_t hid);
// The keysym that types one Unicode scalar: Latin-1 and the line and tab
// controls as themselves, everything else as the X11 Unicode keysym.
std::uint32_t keysym(char32_t de);
// The left-hand modifier keys of a set.
std::set<std::uint32_t> keysyms(Modificadores de);
// The eight modifier keys, usages 224 to 231.
bool esModificador(std::uint16_t hid);

}  // namespace zv::TeclasVNC

namespace zv {

// KeyEvent: the keysym pressed or released.
std::vector<std::uint8_t> mensajeDeTecla(std::uint32_t keysym, bool presionada);

}  // namespace zv
