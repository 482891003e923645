#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"

namespace codigo = zv::CodigoDeEmparejamiento;

namespace {

std::string hexDeLlave(const zv::plataforma::LlaveSimetrica& llave) {
  static const char* cifras = "0123456789abcdef";
  std::string s;
  for (auto b : llave.bytes) {
    s += cifras[b >> 4];
    s += cifras[b & 15];
  }
  return s;
}

TEST(CodigoDeEmparejamientoPrueba, NuevoTieneLaFormaDeCuatroGuionCuatro) {
  for (int i = 0; i < 2000; ++i) {
    const std::string c = codigo::nuevo();
    ASSERT_EQ(c.size(), 9u) << c;
    ASSERT_EQ(c[4], '-') << c;
    for (std::size_t j = 0; j < c.size(); ++j) {
      if (j == 4) continue;
      ASSERT_NE(codigo::alfabeto.find(c[j]), std::string_view::npos) << c;
    }
    ASSERT_EQ(c.find_first_of("ILO01"), std::string::npos) << c;
  }
}

TEST(CodigoDeEmparejamientoPrueba, ElAlfabetoYLasPalabrasFijas) {
  EXPECT_EQ(codigo::alfabeto.size(), 31u);
  EXPECT_EQ(codigo::largo, 8u);
  // The salt word doubles as the signalling framer's label: ten letters.
  EXPECT_EQ(codigo::palabraDeSal.size(), 10u);
  EXPECT_EQ(codigo::palabraDeInformacion.size(), 12u);
  for (char c : codigo::palabraDeSal) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c)));
}

TEST(CodigoDeEmparejamientoPrueba, ElSorteoDescartaLasPalabrasSesgadas) {
  // 31 × r mod 2^64 below 16 marks the words that would tip the draw; r = 0
  // is one, and so is the inverse of 31 times 15.
  const std::uint64_t inversoDe31 = [] {
    std::uint64_t x = 1;
    for (int i = 0; i < 6; ++i) x *= 2 - 31 * x;  // Newton's step doubles the good bits
    return x;
  }();
  ASSERT_EQ(inversoDe31 * 31, 1u);
  std::vector<std::uint64_t> palabras = {0, inversoDe31 * 15, ~std::uint64_t{0}};
  std::size_t usadas = 0;
  EXPECT_EQ(codigo::indiceUniforme([&] { return palabras[usadas++]; }), 30u);
  EXPECT_EQ(usadas, 3u);

  // Accepted words map by their share of 2^64.
  const std::pair<std::uint64_t, std::size_t> casos[] = {
      {1, 0}, {std::uint64_t{1} << 63, 15}, {(std::uint64_t{1} << 63) - 1, 15}, {~std::uint64_t{0} / 31 * 3 + 3, 3}};
  for (auto [palabra, indice] : casos) EXPECT_EQ(codigo::indiceUniforme([p = palabra] { return p; }), indice);
}

TEST(CodigoDeEmparejamientoPrueba, CadaCaracterSaleConLaMismaFrecuencia) {
  constexpr int porCaracter = 2000;
  std::array<int, 31> cuenta{};
  for (int i = 0; i < 31 * porCaracter / 8; ++i) {
    const std::string c = codigo::nuevo();
    for (char x : c) {
      if (x != '-') ++cuenta[codigo::alfabeto.find(x)];
    }
  }
  // Chi-square with 30 degrees of freedom; 80 is far beyond the 1e-6 tail,
  // while a draw that favoured a few characters lands in the thousands.
  double chi = 0;
  for (int n : cuenta) chi += std::pow(n - porCaracter, 2) / porCaracter;
  EXPECT_LT(chi, 80.0);
}

TEST(CodigoDeEmparejamientoPrueba, Normalizado) {
  const std::pair<std::string, std::string> casos[] = {
      {"abcd-efgh", "ABCDEFGH"},
      {"ABCD-EFGH", "ABCDEFGH"},
      {" a b\tc-d--e f g h ", "ABCDEFGH"},
      {"I i L l O o 0 1 ABC", "ABC"},  // dropped, not mapped
      {"", ""},
      {"-- \n", ""},
      {"abcdefghjk23", "ABCDEFGHJK23"},  // no length rule
      {"straße", "STRASSE"},             // full case mapping: ß becomes two letters
      {"ıi", ""},                        // dotless and dotted i both become I: no Turkish rules
      {"é", ""},                         // É is not in the alphabet
      {"e\xCC\x81"
       "f",
       "F"},                     // e with a combining accent is one character, not E
      {"\xE2\x84\xAA", "K"},     // the Kelvin sign is canonically a K
      {"\xEF\xBC\xA1", ""},      // a full-width A is another character
      {"\xD0\x90\xD0\x92", ""},  // Cyrillic А and В
      {"a\xFF"
       "b\xC0\xAF",
       "AB"},  // bytes that are not UTF-8 are dropped
  };
  for (const auto& [entrada, salida] : casos) EXPECT_EQ(codigo::normalizado(entrada), salida) << entrada;
}

TEST(CodigoDeEmparejamientoPrueba, LaLlaveNoDependeDeComoSeEscribioElCodigo) {
  const auto llave = codigo::llave("ABCD-EFGH");
  for (const char* escrito : {"abcd-efgh", "abcdefgh", "abcd efgh", " aBcD - eFgH ", "ABCDEFGH"}) {
    EXPECT_EQ(codigo::llave(escrito), llave) << escrito;
  }
  // I, L and O are dropped, so the code shrinks to seven characters.
  for (const char* otro : {"ABCD-EFGI", "ABCD-EFGL", "ABCD-EFGO", "ABCD-EFG0", "ABCD-EFGJ"}) {
    EXPECT_NE(codigo::llave(otro), llave) << otro;
  }
  EXPECT_EQ(codigo::llave("ABCD-EFGI"), codigo::llave("ABCDEFG"));
}

TEST(CodigoDeEmparejamientoPrueba, LaLlaveEsLaDeSiempre) {
  // Viewers derive the same bytes; a change here breaks pairing with them.
  EXPECT_EQ(hexDeLlave(codigo::llave("ABCD-EFGH")), "c5812d4e972328aa78b9b7ab7f231e88d878a0d8963ebf9ca6cff8eb5eb526e8");
  EXPECT_EQ(hexDeLlave(codigo::llave("")), "e7ba153fb28fa2d07c8856a7bc9e29c8af886453321650d833a186bbe11164bc");
  EXPECT_EQ(codigo::llave("-- ?"), codigo::llave(""));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(codigo::llave(codigo::nuevo()).bytes.size(), 32u);
}

}  // namespace
