#pragma once
// The Unicode rules the protocol's texts follow: strict UTF-8, and cuts and
// walks by whole characters (extended grapheme clusters, as a user sees a
// character). Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zv {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut sequence. U+0000 is allowed.
bool esUtf8Valido(std::span<const std::uint8_t> bytes);
inline bool esUtf8Valido(std::string_view texto) {
  return esUtf8Valido({reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()});
}

// The text with every ill-formed sequence replaced by U+FFFD; valid UTF-8
// comes back unchanged.
std::string utf8Saneado(std::string_view texto);

// The byte length of the longest beginning of `texto` of at most `maximo`
// bytes that ends between two characters.
std::size_t largoPorCaracteres(std::string_view texto, std::size_t maximo);

// The byte length of the longest beginning of at most `maximo` bytes that
// ends between two Unicode scalar values.
std::size_t largoPorEscalares(std::string_view texto, std::size_t maximo);

// The text without horizontal blanks (tab and the space separators) at
// either end; line breaks stay.
std::string_view recortarBlancos(std::string_view texto);
// The text without white space or line breaks (Unicode White_Space) at
// either end.
std::string_view recortarEspacios(std::string_view texto);

// Calls `cada` with the bytes of each character, in order.
void paraCadaCaracter(std::string_view texto, const std::function<void(std::string_view)>& cada);

// The text without horizontal white space (tab and the space separators) at
// either end; line breaks are kept.
std::string_view sinBlancosAlosLados(std::string_view texto);

}  // namespace zv
