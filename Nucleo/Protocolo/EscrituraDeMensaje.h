#pragma once
// The field writers of the control message and its records. Each appends to
// the caller's buffer and never writes back into earlier bytes; none fails.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"

namespace zv {

inline void escribirU8(std::uint8_t v, Bytes& en) { en.push_back(v); }
inline void escribirU16(std::uint16_t v, Bytes& en) {
  en.push_back(static_cast<std::uint8_t>(v >> 8));
  en.push_back(static_cast<std::uint8_t>(v));
}
inline void escribirU32(std::uint32_t v, Bytes& en) {
  escribirU16(static_cast<std::uint16_t>(v >> 16), en);
  escribirU16(static_cast<std::uint16_t>(v), en);
}
inline void escribirU64(std::uint64_t v, Bytes& en) {
  escribirU32(static_cast<std::uint32_t>(v >> 32), en);
  escribirU32(static_cast<std::uint32_t>(v), en);
}
// The IEEE single-precision bits as they are: NaN payloads and -0 survive.
inline void escribirF32(float v, Bytes& en) { escribirU32(std::bit_cast<std::uint32_t>(v), en); }
inline void escribirBool(bool v, Bytes& en) { en.push_back(v ? 1 : 0); }

// Bytes that end the message: no count, nothing cut.
inline void escribirBytes(std::span<const std::uint8_t> bytes, Bytes& en) {
  en.insert(en.end(), bytes.begin(), bytes.end());
}

// Every text goes out as valid UTF-8: an ill-formed sequence becomes U+FFFD
// before anything else, since the peer refuses a whole message whose text
// does not decode.

// A text that ends the message: no count, nothing cut.
void escribirTextoAlFinal(std::string_view texto, Bytes& en);

// A text with a one- or two-byte count, cut by whole characters to at most
// 255 bytes.
void escribirTexto8(std::string_view texto, Bytes& en);
void escribirTexto16(std::string_view texto, Bytes& en);

// The count byte of a list: at most 255; only that many entries follow.
inline std::size_t escribirCuenta(std::size_t entradas, Bytes& en) {
  const std::size_t cuenta = entradas < 255 ? entradas : 255;
  en.push_back(static_cast<std::uint8_t>(cuenta));
  return cuenta;
}

// A list of records, each written by its own escribir, behind its count.
template <class R>
void escribirLista(const std::vector<R>& entradas, Bytes& en) {
  const std::size_t cuenta = escribirCuenta(entradas.size(), en);
  for (std::size_t i = 0; i < cuenta; ++i) entradas[i].escribir(en);
}

}  // namespace zv
