#pragma once
// Foundation's UUID: 16 bytes, made at random (version 4) or read from the
// standard 36-character text form. Plain value, any thread.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::plataforma {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh random UUID (version 4).
  static Uuid aleatorio();
  // The 8-4-4-4-12 hexadecimal form with hyphens, in either case; anything
  // else (braces, blanks, no hyphens) is absent.
  static std::optional<Uuid> desdeTexto(std::string_view texto);

  // Upper-case hexadecimal with hyphens, as uuidString gives it.
  std::string texto() const;

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace zv::plataforma

template <>
struct std::hash<zv::plataforma::Uuid> {
  std::size_t operator()(const zv::plataforma::Uuid& u) const noexcept;
};
