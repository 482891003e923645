#pragma once
// What the front application has been typed: the Unicode string of every
// delivered plain key-down (no Control or Command), a line break for
// Return (key 36) and a tab for Tab (key 48) when they carry no string.
// Enough to see typing end to end; keys without a string (letters posted
// by key code alone) type nothing here, since the stand-in does not
// translate key codes through a keyboard layout. A delivered Command-V
// pastes: the pasteboard's files, when it holds any, join the files pasted;
// else its text is typed. Thread-safe.

#include <filesystem>
#include <string>
#include <vector>

namespace zv::plataforma {

class TextoDeLaAppAlFrente {
 public:
  // As UTF-8.
  static std::string texto();
  // The files pasted, in order.
  static std::vector<std::filesystem::path> archivosPegados();
  // Forgets both.
  static void vaciar();
};

}  // namespace zv::plataforma
