/*
 * Checks the cryptographic primitives and the Base64 codec against known answers. Expected values
 * are written as hex text and turned into byte vectors by small helpers, so results of fixed and
 * of variable size can be compared in the same way. Beyond the plain vectors it pins down the
 * edges: empty input, input that is not a whole number of blocks, and Base64 text that a lenient
 * decoder would let through.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Plataforma/Cripto/Base64.h"
#include "Plataforma/Cripto/Cripto.h"

namespace pl = zv::plataforma;

namespace {

// Reads two digits at a time, so "0a1" gives the single byte 0x0a: an odd last digit is dropped
// without notice. Text that does not start with a hex digit makes std::stoi throw, which fails the
// test.
std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}

std::vector<std::uint8_t> bytesDe(std::string_view s) { return {s.begin(), s.end()}; }

// Fixed-size digests become vectors here because EXPECT_EQ needs both sides to be of comparable
// types.
template <std::size_t N>
std::vector<std::uint8_t> v(const std::array<std::uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

// 42 bytes is more than one SHA-256 output, so the expansion needs a second 32-byte round cut to
// 10 bytes; a version that stopped after one round would fail.
TEST(CriptoPrueba, HkdfConLosVectoresDeLaNorma) {
  // RFC 5869, test cases 1 and 3 (empty salt and info).
  EXPECT_EQ(pl::hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), hex("000102030405060708090a0b0c"),
                           hex("f0f1f2f3f4f5f6f7f8f9"), 42),
            hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
  EXPECT_EQ(pl::hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), {}, {}, 42),
            hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

// Empty key material is valid input and must yield a full-length key, not an empty result.
TEST(CriptoPrueba, HkdfAceptaMaterialVacio) {
  // Checked against an independent HMAC-based HKDF.
  EXPECT_EQ(pl::hkdfSha256({}, bytesDe("zvenlazado"), bytesDe("llavedefirma"), 32),
            hex("e7ba153fb28fa2d07c8856a7bc9e29c8af886453321650d833a186bbe11164bc"));
}

TEST(CriptoPrueba, HmacSha256ConLosVectoresDeLaNorma) {
  // RFC 4231, test cases 2 and 6 (a key longer than the block).
  EXPECT_EQ(v(pl::hmacSha256(bytesDe("Jefe"), bytesDe("what do ya want for nothing?"))),
            hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  // 131 bytes exceed SHA-256's 64-byte block, so this goes through the branch that hashes the key
  // before using it.
  EXPECT_EQ(v(pl::hmacSha256(std::vector<std::uint8_t>(131, 0xaa),
                             bytesDe("Test Using Larger Than Block-Size Key - Hash Key First"))),
            hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"));
  // No digest is compared here; the point is that an empty key with an empty message is accepted.
  EXPECT_EQ(pl::hmacSha256({}, {}).size(), 32u);
}

TEST(CriptoPrueba, ComparacionEnTiempoConstante) {
  const auto a = bytesDe("abcdef");
  EXPECT_TRUE(pl::igualesEnTiempoConstante(a, bytesDe("abcdef")));
  EXPECT_FALSE(pl::igualesEnTiempoConstante(a, bytesDe("abcdeg")));
  // A strict prefix of the first value: differing lengths must give false even though the shared
  // bytes match.
  EXPECT_FALSE(pl::igualesEnTiempoConstante(a, bytesDe("abcde")));
  EXPECT_TRUE(pl::igualesEnTiempoConstante({}, {}));
}

TEST(CriptoPrueba, Md5AesYDes) {
  EXPECT_EQ(v(pl::md5(bytesDe("abc"))), hex("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_EQ(v(pl::md5({})), hex("d41d8cd98f00b204e9800998ecf8427e"));

  // FIPS-197, appendix C.1.
  std::array<std::uint8_t, 16> llaveAes;
  for (std::size_t i = 0; i < 16; ++i) llaveAes[i] = static_cast<std::uint8_t>(i);
  const auto claro = hex("00112233445566778899aabbccddeeff");
  // One 16-byte block in and one out: no padding is added, so callers must supply whole blocks
  // themselves.
  const auto cifrado = pl::cifrarAes128Ecb(llaveAes, claro);
  EXPECT_EQ(cifrado, hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  EXPECT_EQ(pl::descifrarAes128Ecb(llaveAes, cifrado), claro);

  // The classic single-DES worked example.
  const std::array<std::uint8_t, 8> llaveDes = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const auto cifradoDes = pl::cifrarDesEcb(llaveDes, hex("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(cifradoDes, hex("85e813540f0ab40585e813540f0ab405"));  // ECB: equal blocks, equal output
  EXPECT_EQ(pl::descifrarDesEcb(llaveDes, cifradoDes), hex("0123456789abcdef0123456789abcdef"));

  // Not a whole number of blocks.
  EXPECT_TRUE(pl::cifrarAes128Ecb(llaveAes, hex("0011")).empty());
  // Empty input gives empty output, the same answer as for a partial block, so the result alone
  // does not tell the two apart.
  EXPECT_TRUE(pl::cifrarDesEcb(llaveDes, {}).empty());
}

TEST(CriptoPrueba, LlavesAleatoriasDistintas) {
  // The set merges duplicates, so 20 entries mean 20 distinct keys; with 32 random bytes a chance
  // repeat is out of the question.
  std::set<std::array<std::uint8_t, 32>> vistas;
  for (int i = 0; i < 20; ++i) vistas.insert(pl::LlaveSimetrica::aleatoria().bytes);
  EXPECT_EQ(vistas.size(), 20u);
}

TEST(CriptoPrueba, Base64Estricto) {
  EXPECT_EQ(pl::aBase64(bytesDe("")), "");
  EXPECT_EQ(pl::aBase64(bytesDe("f")), "Zg==");
  EXPECT_EQ(pl::aBase64(bytesDe("fo")), "Zm8=");
  EXPECT_EQ(pl::aBase64(bytesDe("foobar")), "Zm9vYmFy");
  // Picked to reach the last two symbols of the alphabet: the bits 111110 111111 1111(00) are 62,
  // 63 and 60, that is '+', '/' and '8'.
  EXPECT_EQ(pl::aBase64(hex("fbff")), "+/8=");

  struct Caso {
    std::string texto;
    // Empty optional means refused, while an empty vector is a successful decoding of the empty
    // text; the first case depends on the difference.
    std::optional<std::vector<std::uint8_t>> datos;
  };
  // Leftover bits must be zero so that each byte string has one spelling. In "Zh==" the symbols
  // are 25 and 33 (011001 100001): the first eight bits give 'f' as in "Zg==", but the remaining
  // 0001 is not zero, so it is refused.
  const Caso casos[] = {
      {"", bytesDe("")},
      {"Zg==", bytesDe("f")},
      {"Zm8=", bytesDe("fo")},
      {"Zm9vYmFy", bytesDe("foobar")},
      {"+/8=", hex("fbff")},
      {"Zg", std::nullopt},          // padding missing
      {"Zg=", std::nullopt},         // length not a multiple of 4
      {"Zh==", std::nullopt},        // leftover bits set
      {"Zm9=", std::nullopt},        // leftover bits set
      {"Zm 9v", std::nullopt},       // blank
      {"Zm9v\nYmFy", std::nullopt},  // line break
      {"Zm9v-_==", std::nullopt},    // the URL alphabet
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding inside
  };
  for (const auto& c : casos) EXPECT_EQ(pl::desdeBase64(c.texto), c.datos) << c.texto;
}

}  // namespace
