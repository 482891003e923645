/*
 * Checks the authentication arithmetic of the RFB client: the VNC challenge response, the
 * fixed-size credential block, modular exponentiation, and the parameter checks of the
 * Diffie-Hellman reply. Expected values come from fixed vectors or from OpenSSL's big numbers, so
 * the code under test is compared with an independent result. Rejections are caught as FallaVNC
 * and compared whole, message included, which makes the wording part of what these tests pin down.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>

#include "Nucleo/VNC/AutenticacionRFB.h"
#include "Nucleo/VNC/FallaVNC.h"
#include "Plataforma/Cripto/Cripto.h"
#include "pruebas/Nucleo/VNC/ApoyoRFB.h"

using zv::FallaVNC;
using Bytes = std::vector<std::uint8_t>;

using zv::pruebas::deHex;

namespace {

// High nibble first, so 0x4f becomes "4f", in lower case like the expected vectors.
std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string t;
  for (auto c : b) t += {d[c >> 4], d[c & 15]};
  return t;
}

// The 1024-bit MODP prime of RFC 2409 (Oakley group 2), generator 2.
const Bytes primo = deHex(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");

// The reference result for potenciaModular. Inputs are big-endian, and BN_bn2binpad pads on the
// left with zeros to the modulus width, so the vectors compare equal in size as well as in value.
Bytes potenciaConOpenSSL(const Bytes& base, const Bytes& exponente, const Bytes& modulo) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* b = BN_bin2bn(base.data(), static_cast<int>(base.size()), nullptr);
  BIGNUM* e = BN_bin2bn(exponente.data(), static_cast<int>(exponente.size()), nullptr);
  BIGNUM* m = BN_bin2bn(modulo.data(), static_cast<int>(modulo.size()), nullptr);
  BIGNUM* r = BN_new();
  BN_mod_exp(r, b, e, m, ctx);
  Bytes salida(modulo.size());
  BN_bn2binpad(r, salida.data(), static_cast<int>(salida.size()));
  for (auto* x : {b, e, m, r}) BN_free(x);
  BN_CTX_free(ctx);
  return salida;
}

TEST(AutenticacionRFB, LaRespuestaVNCCoincideConLosVectoresDeServidoresReales) {
  std::array<std::uint8_t, 16> reto;
  for (std::size_t i = 0; i < reto.size(); ++i) reto[i] = static_cast<std::uint8_t>(i);
  // In UTF-8 "ñ" takes two bytes, so eight of them make sixteen, and the first eight bytes are the
  // same as those of "ññññ".
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"secreto1", "870640d272520b8bc1e81621872576e0"},
      {"secreto1-y-mas", "870640d272520b8bc1e81621872576e0"},  // eight characters count
      {"ññññññññ", "9b8610ec20c3370c822628b693b8d5c6"},        // ... and of them eight bytes
      {"ññññ", "9b8610ec20c3370c822628b693b8d5c6"},
      {"a", "449407fb6f71bd517aca76866568a4e2"},
      {"", "491e890de9ace932838a49792f2213f3"},
  };
  for (const auto& [contrasena, esperada] : casos)
    EXPECT_EQ(hex(zv::respuestaVNC(reto, contrasena)), esperada) << contrasena;
}

TEST(AutenticacionRFB, ElBloqueDeCredencialAdmiteHasta63Bytes) {
  // 63 is the longest text that leaves room for the terminating zero at index 63.
  const std::string u(63, 'u');
  const auto b = zv::bloqueDeCredencial(u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 63), u);
  EXPECT_EQ(b[63], 0);
  const auto corto = zv::bloqueDeCredencial("ana");
  EXPECT_EQ(corto[3], 0);
  try {
    zv::bloqueDeCredencial(std::string(64, 'u'));
    ADD_FAILURE();
  } catch (const FallaVNC& f) {
    EXPECT_EQ(f, FallaVNC::protocolo("usuario o contraseña de más de 63 bytes"));
  }
}

// The exponent and base are random on each run, so no stored answer is possible and OpenSSL
// computes the expected one.
TEST(AutenticacionRFB, LaPotenciaModularCoincideConOpenSSLYReduceBasesGrandes) {
  Bytes exponente(64), base(primo.size());
  zv::plataforma::llenarAleatorio(exponente);
  zv::plataforma::llenarAleatorio(base);
  const zv::ModuloDiffieHellman p(primo);
  EXPECT_EQ(p.potenciaModular(base, exponente, primo.size()), potenciaConOpenSSL(base, exponente, primo));

  // A modulus with leading zero bytes and a base above twice its value: one
  // subtraction would not reduce it.
  const Bytes pequeno{0, 0, 0, 0, 0, 0, 0x10, 0x01};
  const Bytes grande(8, 0xFF);
  const zv::ModuloDiffieHellman q(pequeno);
  const auto r = q.potenciaModular(grande, exponente, 8);
  EXPECT_EQ(r, potenciaConOpenSSL(grande, exponente, pequeno));
  // The remainder is under 4097 and fits in two bytes, yet the result keeps the requested width.
  EXPECT_EQ(r.size(), 8u);
}

TEST(AutenticacionRFB, ParametrosDeDiffieHellmanInutilizablesSeRechazan) {
  // The prime ends in 0xFF, so taking 1 or 2 from the last byte never borrows.
  Bytes pMenosUno = primo;
  pMenosUno.back() -= 1;
  Bytes pMenosDos = primo;
  pMenosDos.back() -= 2;
  Bytes uno(primo.size(), 0);
  uno.back() = 1;
  Bytes dos(primo.size(), 0);
  dos.back() = 2;
  Bytes par = primo;
  par.back() &= 0xFE;
  const Bytes cero(primo.size(), 0);
  Bytes tres(8, 0);
  tres.back() = 3;
  struct Caso {
    std::string nombre;
    std::uint16_t g;
    Bytes modulo, publica;
    // Empty when the parameters must be accepted.
    std::optional<std::string> falla;
  };
  const std::vector<Caso> casos = {
      {"válido", 2, primo, dos, std::nullopt},
      {"clave p-2", 2, primo, pMenosDos, std::nullopt},
      {"módulo par", 2, par, dos, "Diffie-Hellman: módulo no válido"},
      {"módulo cero", 2, cero, dos, "Diffie-Hellman: módulo no válido"},
      {"módulo 3", 2, tres, Bytes(8, 0), "Diffie-Hellman: módulo no válido"},
      {"g 0", 0, primo, dos, "Diffie-Hellman: generador no válido"},
      {"g 1", 1, primo, dos, "Diffie-Hellman: generador no válido"},
      {"clave 0", 2, primo, cero, "Diffie-Hellman: clave del servidor no válida"},
      {"clave 1", 2, primo, uno, "Diffie-Hellman: clave del servidor no válida"},
      {"clave p-1", 2, primo, pMenosUno, "Diffie-Hellman: clave del servidor no válida"},
      {"clave p", 2, primo, primo, "Diffie-Hellman: clave del servidor no válida"},
      {"clave mayor que p", 2, primo, Bytes(primo.size(), 0xFF), "Diffie-Hellman: clave del servidor no válida"},
  };
  for (const auto& c : casos) {
    try {
      const auto r = zv::respuestaDeApple(c.g, c.modulo, c.publica, "ana", "secreto1");
      EXPECT_FALSE(c.falla) << c.nombre;
      // 128 bytes of encrypted credentials, two blocks of 64, then the client's public key at the
      // modulus width: 256 in all for the 1024-bit prime.
      EXPECT_EQ(r.size(), 128 + c.modulo.size()) << c.nombre;
    } catch (const FallaVNC& f) {
      // A valid case that throws is compared with "?", so it fails and prints the unexpected
      // failure.
      EXPECT_EQ(f, FallaVNC::protocolo(c.falla.value_or("?"))) << c.nombre;
    }
  }
}

}  // namespace
