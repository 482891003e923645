#pragma once
// The cryptography the system needs (what CryptoKit, CommonCrypto and the
// secure random source give on a Mac), on OpenSSL 3. Every function is
// thread-safe and keeps no state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zv::plataforma {

using BytesConstantes = std::span<const std::uint8_t>;

// A 256-bit symmetric key.
struct LlaveSimetrica {
  std::array<std::uint8_t, 32> bytes{};

  // A fresh key from the secure random source.
  static LlaveSimetrica aleatoria();

  bool operator==(const LlaveSimetrica&) const = default;
};

// Fills `destino` from the system's cryptographically secure random source.
// Without a working source the process cannot keep its promises and aborts.
void llenarAleatorio(std::span<std::uint8_t> destino);
std::uint64_t palabraAleatoria();

// HKDF (RFC 5869) with SHA-256; `largo` bytes of output (at most 8160).
std::vector<std::uint8_t> hkdfSha256(BytesConstantes material, BytesConstantes sal, BytesConstantes informacion,
                                     std::size_t largo);

// HMAC (RFC 2104) with SHA-256.
std::array<std::uint8_t, 32> hmacSha256(BytesConstantes llave, BytesConstantes datos);

// Equal length and equal bytes, in a time that depends only on the length.
bool igualesEnTiempoConstante(BytesConstantes a, BytesConstantes b);

std::array<std::uint8_t, 16> md5(BytesConstantes datos);

// Block ciphers in ECB mode without padding: `datos` must be a whole number
// of blocks (16 bytes for AES, 8 for DES); otherwise the result is empty.
std::vector<std::uint8_t> cifrarAes128Ecb(const std::array<std::uint8_t, 16>& llave, BytesConstantes datos);
std::vector<std::uint8_t> descifrarAes128Ecb(const std::array<std::uint8_t, 16>& llave, BytesConstantes datos);
std::vector<std::uint8_t> cifrarDesEcb(const std::array<std::uint8_t, 8>& llave, BytesConstantes datos);
std::vector<std::uint8_t> descifrarDesEcb(const std::array<std::uint8_t, 8>& llave, BytesConstantes datos);

}  // namespace zv::plataforma
