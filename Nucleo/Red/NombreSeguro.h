#pragma once
// The names under which received files are stored: one plain name inside
// the reception's folder whatever the peer offered. Pure functions, any
// thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// The longest file name the file system takes, in bytes.
inline constexpr std::size_t largoMaximoDeNombre = 255;

// The last slash-separated component of an offered name (trailing slashes
// do not count); "archivo" for "", "." and "..". NUL becomes "_", bytes
// that are not UTF-8 become U+FFFD, and a name over 255 bytes is cut
// between two characters, keeping a short extension. The result is never
// empty, ".", or "..", holds no "/" nor NUL and is valid UTF-8.
std::string nombreSeguro(std::string_view ofrecido);

// The n-th name for a file that meets others of the same name in one
// folder: "a.txt", then "a 2.txt", "a 3.txt"… (n = 1 gives the name
// itself). Stays within 255 bytes.
std::string nombreNumerado(std::string_view nombre, unsigned n);

}  // namespace zv
