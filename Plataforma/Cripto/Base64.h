#pragma once
// Standard base64 (RFC 4648, section 4, with padding), as Foundation's
// base64 forms of Data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::plataforma {

// No line breaks.
std::string aBase64(std::span<const std::uint8_t> datos);

// Strict: only the 64 characters and "=" padding, length a multiple of 4,
// no blanks or line breaks, unused bits of the last group zero (so each byte
// string has exactly one text). Anything else is absent.
std::optional<std::vector<std::uint8_t>> desdeBase64(std::string_view texto);

}  // namespace zv::plataforma
