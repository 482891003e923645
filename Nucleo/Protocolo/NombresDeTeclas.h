#pragma once
// The short texts a user sees for keys and modifier sets ("⌘C"), as in a
// list of key conversions. Viewer side only. Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "Nucleo/Protocolo/CombinacionDeTeclas.h"
#include "Nucleo/Protocolo/Modificadores.h"

namespace zv::NombresDeTeclas {

// Every usage with a name, ascending (73 of them).
const std::vector<std::uint16_t>& todas();
// The key's name, or the usage as "0x%02X".
std::string nombre(std::uint16_t codigo);
// "⌃⌥⇧⌘", the symbols of the kinds the set holds, in that order.
std::string simbolos(Modificadores modificadores);
// The symbols followed by the name.
std::string texto(const CombinacionDeTeclas& combinacion);

}  // namespace zv::NombresDeTeclas
