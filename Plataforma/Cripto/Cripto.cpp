/*
 * Wraps OpenSSL for random bytes, HKDF, HMAC, MD5, constant-time comparison and unpadded ECB
 * ciphers. The public cipher functions pick an algorithm and go through cifrarEcb(); fresh keys
 * and random words draw on llenarAleatorio(). Unsuitable block input gives an empty result, while
 * a failed OpenSSL operation ends the process through sinCriptografia(), so callers get no error
 * code. Contexts are made per call and freed by unique_ptr; the fetched HKDF and HMAC algorithms
 * are kept for later calls.
 */
#include "Plataforma/Cripto/Cripto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zv::plataforma {
namespace {

// Does not return, so the code after a failed check may assume that the OpenSSL call worked.
[[noreturn]] void sinCriptografia(const char* que) {
  std::fprintf(stderr, "Cripto: %s falló\n", que);
  std::abort();
}

struct LiberarCifrado {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct LiberarKdf {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct LiberarMac {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// OpenSSL refuses a null pointer even for zero bytes.
const std::uint8_t* noNulo(BytesConstantes b) {
  // Static so that the address outlives the call; callers pass a size of 0 with it, so its value
  // does not matter.
  static const std::uint8_t vacio = 0;
  return b.empty() ? &vacio : b.data();
}

// OpenSSL's parameter setters want non-const pointers; they only read.
void* sinConst(const void* p) { return const_cast<void*>(p); }

std::vector<std::uint8_t> cifrarEcb(const EVP_CIPHER* algoritmo, const std::uint8_t* llave, BytesConstantes datos,
                                    bool cifrar) {
  const auto bloque = static_cast<std::size_t>(EVP_CIPHER_get_block_size(algoritmo));
  // Checked before the size is narrowed to int below, where 2^30 still fits. The shift binds
  // tighter than the comparison. For AES, 32 bytes pass and 20 give an empty result.
  if (bloque == 0 || datos.empty() || datos.size() % bloque != 0 || datos.size() > 1u << 30) return {};
  std::unique_ptr<EVP_CIPHER_CTX, LiberarCifrado> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), algoritmo, nullptr, llave, nullptr, cifrar ? 1 : 0) != 1) {
    sinCriptografia("el cifrado por bloques");
  }
  // Padding is on by default: it would add bytes when encrypting, and when decrypting the final
  // step would look for padding that is not there. It must be off before the first data goes in.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // One spare block, because OpenSSL may ask for room beyond the input; the true length is set at
  // the end.
  std::vector<std::uint8_t> salida(datos.size() + bloque);
  int escritos = 0, finales = 0;
  if (EVP_CipherUpdate(ctx.get(), salida.data(), &escritos, datos.data(), static_cast<int>(datos.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), salida.data() + escritos, &finales) != 1) {
    sinCriptografia("el cifrado por bloques");
  }
  salida.resize(static_cast<std::size_t>(escritos + finales));
  return salida;
}

// Single DES is only in OpenSSL's legacy provider; triple DES with the same
// key three times is the same cipher and is in the default one.
std::array<std::uint8_t, 24> llaveTriple(const std::array<std::uint8_t, 8>& llave) {
  std::array<std::uint8_t, 24> triple;
  // Bytes 0-7, 8-15 and 16-23 get the same key, so encrypt-decrypt-encrypt collapses into a single
  // encryption.
  for (std::size_t i = 0; i < 3; ++i) std::copy(llave.begin(), llave.end(), triple.begin() + 8 * i);
  return triple;
}

}  // namespace

LlaveSimetrica LlaveSimetrica::aleatoria() {
  LlaveSimetrica llave;
  llenarAleatorio(llave.bytes);
  return llave;
}

void llenarAleatorio(std::span<std::uint8_t> destino) {
  while (!destino.empty()) {
    // RAND_bytes takes an int count, so a large span is filled in pieces of at most 1 MiB.
    const std::size_t trozo = std::min<std::size_t>(destino.size(), 1u << 20);
    if (RAND_bytes(destino.data(), static_cast<int>(trozo)) != 1) sinCriptografia("la fuente aleatoria");
    destino = destino.subspan(trozo);
  }
}

std::uint64_t palabraAleatoria() {
  std::array<std::uint8_t, 8> b;
  llenarAleatorio(b);
  std::uint64_t r = 0;
  for (auto x : b) r = (r << 8) | x;
  return r;
}

std::vector<std::uint8_t> hkdfSha256(BytesConstantes material, BytesConstantes sal, BytesConstantes informacion,
                                     std::size_t largo) {
  // Fetched once: a fetch walks the provider tables, a context is cheap.
  static EVP_KDF* const algoritmo = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  if (!algoritmo) sinCriptografia("HKDF");
  std::unique_ptr<EVP_KDF_CTX, LiberarKdf> ctx(EVP_KDF_CTX_new(algoritmo));
  if (!ctx) sinCriptografia("HKDF");
  // An empty key is legal HKDF input; OpenSSL wants a non-null pointer for it.
  char resumen[] = "SHA256";
  // The entries point at the caller's bytes and at resumen without copying them, so all must live
  // until the derive call. The end entry stops OpenSSL's scan.
  OSSL_PARAM parametros[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, resumen, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, sinConst(noNulo(material)), material.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, sinConst(noNulo(sal)), sal.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, sinConst(noNulo(informacion)), informacion.size()),
      OSSL_PARAM_construct_end(),
  };
  std::vector<std::uint8_t> salida(largo);
  // A length of zero skips the derivation and returns an empty vector. More than 255 * 32 = 8160
  // bytes is beyond what HKDF allows, so the call fails and the process aborts.
  if (largo > 0 && EVP_KDF_derive(ctx.get(), salida.data(), salida.size(), parametros) != 1) {
    sinCriptografia("HKDF");
  }
  return salida;
}

std::array<std::uint8_t, 32> hmacSha256(BytesConstantes llave, BytesConstantes datos) {
  static EVP_MAC* const algoritmo = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (!algoritmo) sinCriptografia("HMAC-SHA256");
  std::unique_ptr<EVP_MAC_CTX, LiberarMac> ctx(EVP_MAC_CTX_new(algoritmo));
  if (!ctx) sinCriptografia("HMAC-SHA256");
  char resumen[] = "SHA256";
  OSSL_PARAM parametros[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, resumen, 0),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, 32> salida{};
  std::size_t largo = 0;
  // A null key would mean "no new key" to EVP_MAC_init, so an empty one goes through noNulo(). The
  // steps must run in this order, and the first failure stops the chain.
  if (EVP_MAC_init(ctx.get(), noNulo(llave), llave.size(), parametros) != 1 ||
      EVP_MAC_update(ctx.get(), noNulo(datos), datos.size()) != 1 ||
      EVP_MAC_final(ctx.get(), salida.data(), &largo, salida.size()) != 1 || largo != salida.size()) {
    sinCriptografia("HMAC-SHA256");
  }
  return salida;
}

bool igualesEnTiempoConstante(BytesConstantes a, BytesConstantes b) {
  // The lengths are compared openly; only where the contents differ is kept out of the timing.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::array<std::uint8_t, 16> md5(BytesConstantes datos) {
  std::array<std::uint8_t, 16> salida{};
  unsigned int largo = 0;
  if (EVP_Digest(noNulo(datos), datos.size(), salida.data(), &largo, EVP_md5(), nullptr) != 1 ||
      largo != salida.size()) {
    sinCriptografia("MD5");
  }
  return salida;
}

std::vector<std::uint8_t> cifrarAes128Ecb(const std::array<std::uint8_t, 16>& llave, BytesConstantes datos) {
  return cifrarEcb(EVP_aes_128_ecb(), llave.data(), datos, true);
}

std::vector<std::uint8_t> descifrarAes128Ecb(const std::array<std::uint8_t, 16>& llave, BytesConstantes datos) {
  return cifrarEcb(EVP_aes_128_ecb(), llave.data(), datos, false);
}

std::vector<std::uint8_t> cifrarDesEcb(const std::array<std::uint8_t, 8>& llave, BytesConstantes datos) {
  // The temporary from llaveTriple() lives until the full expression ends, so its pointer stays
  // valid during the call.
  return cifrarEcb(EVP_des_ede3_ecb(), llaveTriple(llave).data(), datos, true);
}

std::vector<std::uint8_t> descifrarDesEcb(const std::array<std::uint8_t, 8>& llave, BytesConstantes datos) {
  return cifrarEcb(EVP_des_ede3_ecb(), llaveTriple(llave).data(), datos, false);
}

}  // namespace zv::plataforma
