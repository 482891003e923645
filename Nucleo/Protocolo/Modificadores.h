#pragma once
// The modifier keys held with a key event, one bit each in one byte. Bits
// without a name travel unchanged; receivers look only at the named four.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace zv {

struct Modificadores {
  std::uint8_t rawValue = 0;

  constexpr Modificadores() = default;
  constexpr explicit Modificadores(std::uint8_t crudo) : rawValue(crudo) {}
  // The bitwise or of all members; empty for an empty list.
  constexpr Modificadores(std::initializer_list<Modificadores> miembros) {
    for (auto m : miembros) rawValue |= m.rawValue;
  }

  static const Modificadores mayusculas;  // shift
  static const Modificadores control;
  static const Modificadores opcion;   // option (alternate)
  static const Modificadores comando;  // command

  constexpr bool vacio() const { return rawValue == 0; }
  constexpr bool contiene(Modificadores m) const { return (rawValue & m.rawValue) == m.rawValue; }
  constexpr bool esSubconjunto(Modificadores de) const { return (rawValue & ~de.rawValue) == 0; }
  constexpr bool esDisjunto(Modificadores con) const { return (rawValue & con.rawValue) == 0; }
  constexpr void insertar(Modificadores m) { rawValue |= m.rawValue; }
  constexpr void quitar(Modificadores m) { rawValue &= static_cast<std::uint8_t>(~m.rawValue); }

  // Union, intersection and symmetric difference.
  friend constexpr Modificadores operator|(Modificadores a, Modificadores b) {
    return Modificadores(static_cast<std::uint8_t>(a.rawValue | b.rawValue));
  }
  friend constexpr Modificadores operator&(Modificadores a, Modificadores b) {
    return Modificadores(static_cast<std::uint8_t>(a.rawValue & b.rawValue));
  }
  friend constexpr Modificadores operator^(Modificadores a, Modificadores b) {
    return Modificadores(static_cast<std::uint8_t>(a.rawValue ^ b.rawValue));
  }
  constexpr Modificadores& operator|=(Modificadores b) { return *this = *this | b; }
  constexpr Modificadores& operator&=(Modificadores b) { return *this = *this & b; }
  constexpr Modificadores& operator^=(Modificadores b) { return *this = *this ^ b; }

  constexpr bool operator==(const Modificadores&) const = default;
};

inline constexpr Modificadores Modificadores::mayusculas{std::uint8_t{1}};
inline constexpr Modificadores Modificadores::control{std::uint8_t{2}};
inline constexpr Modificadores Modificadores::opcion{std::uint8_t{4}};
inline constexpr Modificadores Modificadores::comando{std::uint8_t{8}};

}  // namespace zv

template <>
struct std::hash<zv::Modificadores> {
  std::size_t operator()(zv::Modificadores m) const noexcept { return m.rawValue; }
};
