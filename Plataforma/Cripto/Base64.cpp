/*
 * Converts between bytes and padded base64 text with OpenSSL's block coder. Both directions feed
 * the coder in bounded pieces because it takes int lengths, and each piece but the last is a whole
 * number of groups, so the results join without a seam. Decoding checks the alphabet and padding
 * itself first, since the coder alone is more lenient.
 */
#include "Plataforma/Cripto/Base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace zv::plataforma {
namespace {

// The 6-bit value of a base64 character, or -1.
int valorDe(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string aBase64(std::span<const std::uint8_t> datos) {
  std::string texto;
  // EVP_EncodeBlock takes an int length; encode in whole 3-byte groups.
  constexpr std::size_t trozo = 3 * (1u << 20);
  texto.reserve((datos.size() + 2) / 3 * 4 + 1);
  while (!datos.empty()) {
    const std::size_t n = std::min(datos.size(), trozo);
    const std::size_t inicio = texto.size();
    // The extra char holds the NUL that EVP_EncodeBlock writes; the resize after the call drops
    // it. For n = 4 this adds (4 + 2) / 3 * 4 + 1 = 9, of which 8 stay.
    texto.resize(inicio + (n + 2) / 3 * 4 + 1);
    const int escritos =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(texto.data() + inicio), datos.data(), static_cast<int>(n));
    texto.resize(inicio + static_cast<std::size_t>(escritos));
    datos = datos.subspan(n);
  }
  return texto;
}

std::optional<std::vector<std::uint8_t>> desdeBase64(std::string_view texto) {
  if (texto.size() % 4 != 0) return std::nullopt;
  if (texto.empty()) return std::vector<std::uint8_t>{};
  std::size_t relleno = 0;
  if (texto.back() == '=') relleno = texto[texto.size() - 2] == '=' ? 2 : 1;
  const std::size_t utiles = texto.size() - relleno;
  // The padding is left out of this scan, so an '=' anywhere else gets -1 and the text is refused.
  for (std::size_t i = 0; i < utiles; ++i) {
    if (valorDe(texto[i]) < 0) return std::nullopt;
  }
  // The last group's leftover bits must be zero.
  if (relleno == 1 && (valorDe(texto[utiles - 1]) & 0x03) != 0) return std::nullopt;
  // With two '=' the last character carries only 2 data bits: "QQ==" passes (16 & 0x0F is 0),
  // "QR==" is refused (17 & 0x0F is 1).
  if (relleno == 2 && (valorDe(texto[utiles - 1]) & 0x0F) != 0) return std::nullopt;

  std::vector<std::uint8_t> datos(texto.size() / 4 * 3);
  std::size_t escritos = 0;
  constexpr std::size_t trozo = 4 * (1u << 20);
  for (std::size_t i = 0; i < texto.size(); i += trozo) {
    const std::size_t n = std::min(trozo, texto.size() - i);
    const int r = EVP_DecodeBlock(datos.data() + escritos, reinterpret_cast<const unsigned char*>(texto.data() + i),
                                  static_cast<int>(n));
    if (r < 0) return std::nullopt;
    escritos += static_cast<std::size_t>(r);
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  datos.resize(escritos - relleno);
  return datos;
}

}  // namespace zv::plataforma
