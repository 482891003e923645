#pragma once
// The Mac's own name as the system shows it (Host.current().localizedName).
// Here: the machine's host name. Thread-safe.

#include <optional>
#include <string>

namespace zv::plataforma {

// Absent when the system gives none.
std::optional<std::string> nombreDelEquipo();

// Replaces the name for the process (tests); nullopt reads the system again.
void fijarNombreDelEquipo(std::optional<std::optional<std::string>> nombre);

}  // namespace zv::plataforma
