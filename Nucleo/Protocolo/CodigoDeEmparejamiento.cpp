/*
 * Makes pairing codes, reduces typed ones to a canonical form and derives the key from that form.
 * Because the key is taken after normalising, case, spaces and the hyphen do not affect it:
 * "abcd-efgh" and "ABCDEFGH" give the same key.
 */
#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "Nucleo/Protocolo/TextoUnicode.h"

namespace zv::CodigoDeEmparejamiento {
namespace {

std::span<const std::uint8_t> bytesDe(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string nuevo() {
  // One call to the random source for the usual eight draws; a rejected
  // word (16 in 2^64) takes a fresh one.
  std::array<std::uint64_t, largo> palabras;
  plataforma::llenarAleatorio({reinterpret_cast<std::uint8_t*>(palabras.data()), sizeof(palabras)});
  std::size_t usadas = 0;
  auto palabra = [&] { return usadas < palabras.size() ? palabras[usadas++] : plataforma::palabraAleatoria(); };

  std::string codigo;
  codigo.reserve(largo + 1);
  for (std::size_t i = 0; i < largo; ++i) {
    // The hyphen goes in before the fifth character, at i = 4, hence the extra place reserved;
    // normalizado drops it again.
    if (i == largo / 2) codigo += '-';
    codigo += alfabeto[indiceUniforme(palabra)];
  }
  return codigo;
}

std::string normalizado(std::string_view texto) {
  // ICU takes a signed 32-bit length, so a longer text is cut at INT32_MAX bytes.
  const auto largoIcu = static_cast<int32_t>(std::min<std::size_t>(texto.size(), INT32_MAX));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), largoIcu));
  // The root locale gives the same result whatever the system language; Turkish rules would turn i
  // into a dotted capital.
  u.toUpper(icu::Locale::getRoot());
  // Characters compare by canonical equivalence (the Kelvin sign is a K), so
  // compare in composed form.
  UErrorCode estado = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(estado);
  if (U_SUCCESS(estado)) {
    icu::UnicodeString compuesto = nfc->normalize(u, estado);
    if (U_SUCCESS(estado)) u = std::move(compuesto);
  }
  std::string mayusculas;
  u.toUTF8String(mayusculas);

  std::string resultado;
  paraCadaCaracter(mayusculas, [&resultado](std::string_view caracter) {
    // After composing, an accented É is one character of two bytes, so it is dropped whole and not
    // reduced to E.
    if (caracter.size() == 1 && alfabeto.find(caracter[0]) != std::string_view::npos) resultado += caracter[0];
  });
  return resultado;
}

plataforma::LlaveSimetrica llave(std::string_view codigo) {
  const std::string material = normalizado(codigo);
  const auto bytes =
      plataforma::hkdfSha256(bytesDe(material), bytesDe(palabraDeSal), bytesDe(palabraDeInformacion), 32);
  plataforma::LlaveSimetrica resultado;
  // std::copy checks no bounds, so the 32 bytes asked for above must match the size of the key's
  // array.
  std::copy(bytes.begin(), bytes.end(), resultado.bytes.begin());
  return resultado;
}

}  // namespace zv::CodigoDeEmparejamiento
