#pragma once
// Where the application shows itself: a status item in the menu bar
// (`barra`) or an icon in the Dock with its window (`dock`). Kept as its
// text under "lugarDelEnlazor" in the user defaults.

#include <cstdint>
#include <string_view>

namespace zv {

class LugarDelEnlazor {
 public:
  enum Valor : std::uint8_t { barra, dock };

  static constexpr const char* clave = "lugarDelEnlazor";

  constexpr LugarDelEnlazor(Valor v) noexcept : valor_(v) {}
  // Compares and switches as its case.
  constexpr operator Valor() const noexcept { return valor_; }

  // "barra" or "dock".
  std::string_view texto() const noexcept { return valor_ == dock ? "dock" : "barra"; }
  // The stored place: "dock" is the Dock; anything else, or nothing, the
  // menu bar.
  static LugarDelEnlazor guardado();

 private:
  Valor valor_;
};

}  // namespace zv
