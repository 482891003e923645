/*
 * Builds expected messages byte by byte, most significant byte first and without the production
 * writers, so that an error in those can't hide in the expected value.
 */
#pragma once
// Small builders for byte vectors, and readable errors, in the protocol tests.

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "Nucleo/Protocolo/ErrorDeJson.h"
#include "Nucleo/Protocolo/ErrorDeProtocolo.h"

namespace zv {
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of the error types.
inline void PrintTo(ErrorDeProtocolo e, std::ostream* os) { *os << descripcion(e); }
inline void PrintTo(const ErrorDeJson& e, std::ostream* os) { *os << e.descripcion(); }
}  // namespace zv

namespace zv::pruebas {

// Each int is cut to its low 8 bits, so 256 would silently become 0.
inline Bytes b(std::initializer_list<int> valores) {
  Bytes r;
  for (int v : valores) r.push_back(static_cast<std::uint8_t>(v));
  return r;
}
inline Bytes operator+(Bytes a, const Bytes& c) {
  a.insert(a.end(), c.begin(), c.end());
  return a;
}
inline Bytes u16(std::uint16_t v) { return b({v >> 8, v & 0xFF}); }
inline Bytes u32(std::uint32_t v) {
  return u16(static_cast<std::uint16_t>(v >> 16)) + u16(static_cast<std::uint16_t>(v));
}
inline Bytes u64(std::uint64_t v) {
  return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v));
}
// Copies the bit pattern without converting the number: 1.0f gives 3F 80 00 00.
inline Bytes f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
inline Bytes t(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes ceros(std::size_t n) { return Bytes(n, 0); }

inline std::string hex(const Bytes& bytes) {
  static const char* cifras = "0123456789abcdef";
  std::string s;
  for (auto x : bytes) {
    if (!s.empty()) s += ' ';
    s += cifras[x >> 4];
    s += cifras[x & 15];
  }
  return s;
}

}  // namespace zv::pruebas
