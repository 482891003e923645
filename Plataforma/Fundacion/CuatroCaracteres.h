#pragma once
// Four-character codes (FourCharCode), as the Mac's media and audio
// interfaces use them for formats, properties and status codes.

#include <cstdint>

namespace zv::plataforma {

constexpr std::uint32_t cuatroCaracteres(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

}  // namespace zv::plataforma
