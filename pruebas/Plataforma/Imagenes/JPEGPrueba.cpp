/*
 * Encodes a small gradient as JPEG and draws it back into larger pixel buffers, at its own size
 * and scaled. JPEG loses detail, so pixels are compared by their largest channel difference, not
 * for equality. The buffers are filled with 0xEE beforehand, which makes a write outside the
 * picture's place visible.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Plataforma/Imagenes/JPEG.h"

namespace pl = zv::plataforma;

namespace {

// A smooth 32 × 16 picture in BGRX.
std::vector<std::uint8_t> degradado() {
  // The largest values are 31 * 6 = 186 and 80 + 15 * 8 = 200, so no channel wraps in its byte and
  // the slopes stay gentle.
  std::vector<std::uint8_t> b;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      b.insert(b.end(), {static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(80 + y * 8), 200, 0});
  return b;
}

TEST(JPEG, IdaYVueltaEnFilasDeUnMarcoMayor) {
  const auto original = degradado();
  const auto jpeg = pl::codificarJPEG(original.data(), 32, 16, 32 * 4, 90);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(pl::tamanoDeJPEG(*jpeg), (pl::TamanoDeImagen{32, 16}));

  // Into rows 40 pixels apart; the bytes between them stay as they were.
  const std::size_t paso = 40 * 4;
  std::vector<std::uint8_t> marco(paso * 16, 0xEE);
  // The last argument limits the pixels of a picture that needs scaling; at its own size even 0 is
  // enough.
  ASSERT_TRUE(pl::dibujarJPEG(*jpeg, marco.data(), 32, 16, paso, 0));
  int mayor = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x)
      for (int k = 0; k < 3; ++k)
        mayor = std::max(mayor, std::abs(marco[y * paso + x * 4 + k] - original[(y * 32 + x) * 4 + k]));
    EXPECT_EQ(marco[y * paso + 32 * 4], 0xEE);
  }
  EXPECT_LT(mayor, 16);
}

TEST(JPEG, OtroTamanoSeEscalaAlLugar) {
  // The 32 × 16 picture into 16 × 8 and into 64 × 32 pixels of rows 80
  // pixels apart: each fills its place, as drawn scaled, and nothing else.
  const auto original = degradado();
  const auto jpeg = *pl::codificarJPEG(original.data(), 32, 16, 32 * 4, 90);
  const std::size_t paso = 80 * 4;
  for (const auto& [ancho, alto] : {std::pair{16, 8}, {64, 32}}) {
    std::vector<std::uint8_t> marco(paso * 40, 0xEE);
    // 32 * 16 = 512 is exactly the picture's pixel count and is accepted; the next test shows 511
    // refused.
    ASSERT_TRUE(pl::dibujarJPEG(jpeg, marco.data(), ancho, alto, paso, 32 * 16)) << ancho;
    int mayor = 0;
    for (int y = 0; y < alto; ++y) {
      for (int x = 0; x < ancho; ++x)
        for (int k = 0; k < 3; ++k) {
          // Nearest source pixel: for 16 × 8, the point x = 5, y = 3 maps to column 10 of row 6.
          const int deLaImagen = original[((y * 16 / alto) * 32 + x * 32 / ancho) * 4 + k];
          mayor = std::max(mayor, std::abs(marco[y * paso + x * 4 + k] - deLaImagen));
        }
      EXPECT_EQ(marco[y * paso + ancho * 4], 0xEE);
    }
    // First byte of the row below the picture; the buffer has 40 rows, so this exists even for a
    // height of 32.
    EXPECT_EQ(marco[alto * paso], 0xEE);
    EXPECT_LT(mayor, 24) << ancho;
  }
}

TEST(JPEG, BytesQueNoSonJPEGOUnaImagenDeMasPixelesQueLosDadosNoEscribenNada) {
  const auto original = degradado();
  const auto jpeg = *pl::codificarJPEG(original.data(), 32, 16, 32 * 4, 90);
  std::vector<std::uint8_t> marco(64 * 64 * 4, 0xEE);
  // 512 pixels for a picture of another size would be needed.
  EXPECT_FALSE(pl::dibujarJPEG(jpeg, marco.data(), 16, 16, 64 * 4, 32 * 16 - 1));
  const std::vector<std::uint8_t> basura(500, 0x42);
  EXPECT_FALSE(pl::tamanoDeJPEG(basura));
  EXPECT_FALSE(pl::dibujarJPEG(basura, marco.data(), 32, 16, 64 * 4, 1 << 20));
  EXPECT_FALSE(pl::dibujarJPEG({}, marco.data(), 32, 16, 64 * 4, 1 << 20));
  EXPECT_EQ(marco, std::vector<std::uint8_t>(64 * 64 * 4, 0xEE));
}

}  // namespace
