#pragma once
// The bundle's localized string table (String(localized:)): the key is the
// Spanish text itself, and a key the table lacks reads as itself. Thread-safe.
//
// The table is "Localizable.json" in the main bundle's resources, one JSON
// object of key to text, read at the first lookup; a missing or unreadable
// file leaves the table empty. Tests replace it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zv::plataforma {

std::string textoLocalizado(std::string_view clave);
// An interpolation with one argument: the key holds "%@" (a text) or "%lld"
// (a number) where the argument goes, and so does its translation; the
// argument is put in as it is.
std::string textoLocalizado(std::string_view clave, std::string_view argumento);

// Replaces the table for the process (tests); nullopt reads the bundle again.
void fijarTablaDeTextos(std::optional<std::map<std::string, std::string, std::less<>>> tabla);

}  // namespace zv::plataforma
