#pragma once
// The answers of the RFB security types this client speaks: VNC
// Authentication (type 2, DES of the server's challenge) and the
// Diffie-Hellman type 30 (the user name and password encrypted with AES
// under a key agreed by Diffie-Hellman). Pure functions apart from the
// secure random source; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zv {

// The 16-byte answer to a VNC Authentication challenge: the challenge
// encrypted with DES under the first eight UTF-8 bytes of the password
// (at most eight characters), each key byte with its bits reversed.
std::array<std::uint8_t, 16> respuestaVNC(std::span<const std::uint8_t, 16> reto, std::string_view contrasena);

// A text's UTF-8 bytes, a 0 and random bytes up to 64 bytes in all. Throws
// FallaVNC::protocolo when the text takes more than 63 bytes.
std::array<std::uint8_t, 64> bloqueDeCredencial(std::string_view texto);

// Arithmetic modulo one Diffie-Hellman modulus, prepared once per exchange.
class ModuloDiffieHellman {
 public:
  // The modulus as sent, big-endian, with its length K (leading zero bytes
  // allowed). Throws FallaVNC::protocolo unless it is odd and above 3.
  explicit ModuloDiffieHellman(std::span<const std::uint8_t> modulo);
  ~ModuloDiffieHellman();
  ModuloDiffieHellman(const ModuloDiffieHellman&) = delete;
  ModuloDiffieHellman& operator=(const ModuloDiffieHellman&) = delete;

  // 2 <= valor <= modulus - 2: a generator or public key that does not make
  // the shared secret predictable.
  bool admite(std::span<const std::uint8_t> valor) const;

  // base ^ exponente mod modulus as exactly `longitud` big-endian bytes,
  // zeros in front. The base is fully reduced first; the exponentiation
  // runs in constant time for the secret exponent.
  std::vector<std::uint8_t> potenciaModular(std::span<const std::uint8_t> base, std::span<const std::uint8_t> exponente,
                                            std::size_t longitud) const;

 private:
  struct Interno;
  std::unique_ptr<Interno> i_;
};

// The type-30 answer: 128 bytes of the encrypted user name and password
// blocks, then the client's public key (as many bytes as the modulus).
// Throws FallaVNC::protocolo for a modulus, generator or server key that
// is not usable, or a user name or password over 63 bytes; in that case
// nothing is to be sent.
std::vector<std::uint8_t> respuestaDeApple(std::uint16_t generador, std::span<const std::uint8_t> modulo,
                                           std::span<const std::uint8_t> publica, std::string_view usuario,
                                           std::string_view contrasena);

}  // namespace zv
