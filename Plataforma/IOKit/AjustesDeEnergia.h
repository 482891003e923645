#pragma once
// The simulated Mac's power-management settings: what `pmset -a` changes.
//
// They are kept in a small JSON file in the simulated machine's Library
// (~/Library/Preferences/SystemConfiguration/AjustesDeEnergia.json), never in
// the real machine: the project's `pmset` writes here, and the host's own
// machine keeps sleeping as its owner set it.

#include <filesystem>
#include <optional>

namespace zv::plataforma {

class AjustesDeEnergia {
 public:
  // Absent without a home folder.
  static std::optional<std::filesystem::path> archivo();
  // "disablesleep": true when sleep is disabled; absent when never set.
  static std::optional<bool> suenoDesactivado();
  // Replaces the value, keeping every other setting; false when the file
  // cannot be written (the old one stays as it was).
  static bool fijarSuenoDesactivado(bool desactivado);
};

}  // namespace zv::plataforma
