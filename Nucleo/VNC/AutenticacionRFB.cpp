/*
 * Builds the client's replies for two RFB security types. For the DES one, the password becomes an
 * eight-byte key that encrypts the server's challenge. For the Diffie-Hellman one,
 * respuestaDeApple checks the server's numbers, derives an AES key from the shared secret, and
 * encrypts two credential blocks with it. ModuloDiffieHellman holds the prepared OpenSSL state for
 * that exchange: admite has to pass the generator and the server key before potenciaModular uses
 * them.
 */
#include "Nucleo/VNC/AutenticacionRFB.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "Nucleo/VNC/FallaVNC.h"
#include "Plataforma/Cripto/Cripto.h"

namespace zv {

namespace pl = plataforma;

namespace {

// Moves bit i to bit 7 - i: 'a', 0x61 or 01100001, becomes 10000110, 0x86.
std::uint8_t bitsAlReves(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

// The first `caracteres` Unicode scalars of a UTF-8 text.
std::string_view primerosCaracteres(std::string_view t, std::size_t caracteres) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < t.size() && n < caracteres; ++n) {
    const auto c = static_cast<std::uint8_t>(t[i]);
    // The lead byte gives the length of the sequence: 0xC3, which starts "ñ", gives 2. The clamp
    // below keeps a sequence cut off at the end from running past the text.
    const std::size_t largo = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    i = std::min(t.size(), i + largo);
  }
  return t.substr(0, i);
}

// One deleter for the three OpenSSL types, picked by overload. Numbers are wiped before they are
// freed, since some hold the private exponent or the shared secret.
struct LiberarBN {
  void operator()(BIGNUM* b) const noexcept { BN_clear_free(b); }
  void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
  void operator()(BN_MONT_CTX* m) const noexcept { BN_MONT_CTX_free(m); }
};
using Numero = std::unique_ptr<BIGNUM, LiberarBN>;

Numero numeroDe(std::span<const std::uint8_t> bytes) {
  Numero n(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!n) throw FallaVNC::protocolo("Diffie-Hellman: sin memoria");
  return n;
}

std::string diffieHellman(std::string_view que) { return "Diffie-Hellman: " + std::string(que); }

}  // namespace

std::array<std::uint8_t, 16> respuestaVNC(std::span<const std::uint8_t, 16> reto, std::string_view contrasena) {
  std::array<std::uint8_t, 8> llave{};
  const auto texto = primerosCaracteres(contrasena, 8);
  // A short password leaves the remaining key bytes zero. Eight characters may take more than
  // eight bytes, and the excess is ignored: of eight "ñ", only the first four reach the key.
  for (std::size_t i = 0; i < llave.size() && i < texto.size(); ++i) {
    llave[i] = bitsAlReves(static_cast<std::uint8_t>(texto[i]));
  }
  std::array<std::uint8_t, 16> respuesta{};
  // A failed encryption leaves zeros, which the server then refuses.
  const auto cifrado = pl::cifrarDesEcb(llave, reto);
  if (cifrado.size() == respuesta.size()) std::memcpy(respuesta.data(), cifrado.data(), respuesta.size());
  return respuesta;
}

std::array<std::uint8_t, 64> bloqueDeCredencial(std::string_view texto) {
  if (texto.size() > 63) throw FallaVNC::protocolo("usuario o contraseña de más de 63 bytes");
  std::array<std::uint8_t, 64> bloque{};
  std::memcpy(bloque.data(), texto.data(), texto.size());
  bloque[texto.size()] = 0;
  // For "admin" the 0 sits at index 5 and random bytes fill 6 to 63. With 63 bytes of text the 0
  // takes the last place and nothing is left to fill.
  pl::llenarAleatorio(std::span(bloque).subspan(texto.size() + 1));
  return bloque;
}

struct ModuloDiffieHellman::Interno {
  Numero p;
  Numero pMenosDos;
  // Scratch space that potenciaModular writes to even though it is const, so one object serves one
  // thread at a time.
  std::unique_ptr<BN_CTX, LiberarBN> ctx{BN_CTX_new()};
  std::unique_ptr<BN_MONT_CTX, LiberarBN> montgomery{BN_MONT_CTX_new()};
};

ModuloDiffieHellman::ModuloDiffieHellman(std::span<const std::uint8_t> modulo) : i_(std::make_unique<Interno>()) {
  i_->p = numeroDe(modulo);
  // Montgomery arithmetic needs an odd modulus; above 3 so that 2...p-2 is
  // not empty.
  if (!BN_is_odd(i_->p.get()) || BN_num_bits(i_->p.get()) < 3) {
    throw FallaVNC::protocolo(diffieHellman("módulo no válido"));
  }
  i_->pMenosDos.reset(BN_dup(i_->p.get()));
  if (!i_->ctx || !i_->montgomery || !i_->pMenosDos || !BN_sub_word(i_->pMenosDos.get(), 2) ||
      !BN_MONT_CTX_set(i_->montgomery.get(), i_->p.get(), i_->ctx.get())) {
    throw FallaVNC::protocolo(diffieHellman("sin memoria"));
  }
}

ModuloDiffieHellman::~ModuloDiffieHellman() = default;

bool ModuloDiffieHellman::admite(std::span<const std::uint8_t> valor) const {
  auto v = numeroDe(valor);
  // With p = 23 this accepts 2 to 21. The value is not reduced first, so p or more is refused, as
  // is an empty one, which reads as zero.
  return BN_cmp(v.get(), BN_value_one()) > 0 && BN_cmp(v.get(), i_->pMenosDos.get()) <= 0;
}

std::vector<std::uint8_t> ModuloDiffieHellman::potenciaModular(std::span<const std::uint8_t> base,
                                                               std::span<const std::uint8_t> exponente,
                                                               std::size_t longitud) const {
  auto b = numeroDe(base);
  auto e = numeroDe(exponente);
  BN_set_flags(e.get(), BN_FLG_CONSTTIME);
  Numero r(BN_new());
  std::vector<std::uint8_t> salida(longitud);
  // Order matters: the constant-time routine expects a base below the modulus. The padded write
  // fails if the result needs more than `longitud` bytes. For example, 5^6 mod 23 is 8, written in
  // two bytes as 00 08.
  if (!r || !BN_nnmod(b.get(), b.get(), i_->p.get(), i_->ctx.get()) ||
      !BN_mod_exp_mont_consttime(r.get(), b.get(), e.get(), i_->p.get(), i_->ctx.get(), i_->montgomery.get()) ||
      BN_bn2binpad(r.get(), salida.data(), static_cast<int>(longitud)) < 0) {
    throw FallaVNC::protocolo(diffieHellman("falló la exponenciación"));
  }
  return salida;
}

std::vector<std::uint8_t> respuestaDeApple(std::uint16_t generador, std::span<const std::uint8_t> modulo,
                                           std::span<const std::uint8_t> publica, std::string_view usuario,
                                           std::string_view contrasena) {
  const ModuloDiffieHellman p(modulo);
  const std::array<std::uint8_t, 2> g{static_cast<std::uint8_t>(generador >> 8), static_cast<std::uint8_t>(generador)};
  if (!p.admite(g)) throw FallaVNC::protocolo(diffieHellman("generador no válido"));
  if (!p.admite(publica)) throw FallaVNC::protocolo(diffieHellman("clave del servidor no válida"));

  std::array<std::uint8_t, 64> privada;
  pl::llenarAleatorio(privada);
  const auto k = modulo.size();
  // Both results are padded to the modulus length k. The MD5 below covers leading zeros too, so a
  // shorter secret would give a different key from one hashed at full length.
  auto propia = p.potenciaModular(g, privada, k);
  auto secreto = p.potenciaModular(publica, privada, k);
  // Wiped only now because both powers need the same private exponent.
  OPENSSL_cleanse(privada.data(), privada.size());
  const auto llave = pl::md5(secreto);
  OPENSSL_cleanse(secreto.data(), secreto.size());

  std::array<std::uint8_t, 128> credenciales;
  const auto u = bloqueDeCredencial(usuario);
  const auto c = bloqueDeCredencial(contrasena);
  std::memcpy(credenciales.data(), u.data(), 64);
  std::memcpy(credenciales.data() + 64, c.data(), 64);
  auto respuesta = pl::cifrarAes128Ecb(llave, credenciales);
  OPENSSL_cleanse(credenciales.data(), credenciales.size());
  if (respuesta.size() != credenciales.size()) throw FallaVNC::protocolo("AES: falló el cifrado");
  // The public key goes in clear after the 128 encrypted bytes: a 128-byte modulus makes a
  // 256-byte answer.
  respuesta.insert(respuesta.end(), propia.begin(), propia.end());
  return respuesta;
}

}  // namespace zv
