#pragma once
// The pairing code, the one secret a Mac shares with its viewers, and the
// signing key both sides derive from it. Pure functions, any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "Plataforma/Cripto/Cripto.h"

namespace zv::CodigoDeEmparejamiento {

// The 31 code characters: capitals without I, L and O, digits 2 to 9.
inline constexpr std::string_view alfabeto = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
// Code characters, the hyphen of the display form not counted.
inline constexpr std::size_t largo = 8;

// The fixed words of the key derivation. Every build that must pair with
// another uses the same two; the salt word is also the signalling framer's
// label.
inline constexpr std::string_view palabraDeSal = "zvenlazado";
inline constexpr std::string_view palabraDeInformacion = "llavedefirma";
static_assert(palabraDeSal.size() == 10 && palabraDeInformacion.size() == 12);

// A new code in display form: four characters, "-", four characters.
std::string nuevo();

// The text uppercased (full case mapping, no locale) keeping only the
// characters of the alphabet, in order. Any length, possibly empty.
std::string normalizado(std::string_view texto);

// The 256-bit key of a code in any form (display form or as typed).
plataforma::LlaveSimetrica llave(std::string_view codigo);

// An index from 0 to 30, uniform, from a 64-bit random word source;
// `palabra` is called again for every draw it rejects.
template <class FuenteDePalabras>
std::size_t indiceUniforme(FuenteDePalabras&& palabra);

}  // namespace zv::CodigoDeEmparejamiento

namespace zv::CodigoDeEmparejamiento {

template <class FuenteDePalabras>
std::size_t indiceUniforme(FuenteDePalabras&& palabra) {
  // Multiply-shift with rejection: of the 2^64 words, the 16 (2^64 mod 31)
  // whose low product half falls below 16 would favour the low indices.
  constexpr unsigned __int128 n = alfabeto.size();
  constexpr std::uint64_t umbral = static_cast<std::uint64_t>((~std::uint64_t{0} % n + 1) % n);
  for (;;) {
    const unsigned __int128 m = static_cast<unsigned __int128>(palabra()) * n;
    if (static_cast<std::uint64_t>(m) >= umbral) return static_cast<std::size_t>(m >> 64);
  }
}

}  // namespace zv::CodigoDeEmparejamiento
