#pragma once
// The user's standard folders (FileManager.urls(for:in:)).

#include <filesystem>
#include <optional>

namespace zv::plataforma {

class Carpetas {
 public:
  // The user's home; absent when HOME is not set.
  static std::optional<std::filesystem::path> hogar();
  // ~/Library (it may not exist yet); absent without a home.
  static std::optional<std::filesystem::path> biblioteca();
  static std::optional<std::filesystem::path> descargas();
  static std::filesystem::path temporal();
  // Where the user defaults file lives ($XDG_CONFIG_HOME, else ~/.config).
  static std::optional<std::filesystem::path> configuracion();

  // Replaces the home for the process (tests); nullopt means no home.
  static void fijarHogar(std::optional<std::filesystem::path> hogar);
  // Back to $HOME.
  static void restablecerHogar();
};

}  // namespace zv::plataforma
