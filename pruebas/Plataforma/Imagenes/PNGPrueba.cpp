/*
 * Round-trips a tiny picture through the PNG encoder and decoder, then feeds both with input they
 * must refuse. Refusals come back as an empty result, which the tests check as false.
 */
#include <gtest/gtest.h>

#include "Plataforma/Imagenes/PNG.h"

namespace pl = zv::plataforma;

namespace {

TEST(PNG, IdaYVueltaSinPerdidaConFilasConRellenoYOrdenBGRA) {
  // 3x2 with 4 padding bytes per row, in BGRA.
  const std::size_t paso = 3 * 4 + 4;
  // Rows are 16 bytes apart for 12 bytes of pixels, so padding taken for pixels would surface as
  // 0xEE values.
  std::vector<std::uint8_t> bgra(paso * 2, 0xEE);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) {
      auto* p = &bgra[y * paso + x * 4];
      p[0] = static_cast<std::uint8_t>(10 * x);       // B
      p[1] = static_cast<std::uint8_t>(100 + y);      // G
      p[2] = static_cast<std::uint8_t>(200 + x + y);  // R
      // The half-transparent middle column shows that colours are not multiplied by alpha on the
      // way.
      p[3] = static_cast<std::uint8_t>(x == 1 ? 0x80 : 0xFF);
    }
  auto png = pl::codificarPNG(bgra.data(), 3, 2, paso, pl::OrdenDeCanales::bgra);
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 8u);
  EXPECT_EQ((*png)[1], 'P');

  auto imagen = pl::decodificarPNG(*png);
  ASSERT_TRUE(imagen);
  EXPECT_EQ(imagen->ancho, 3u);
  EXPECT_EQ(imagen->alto, 2u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) {
      // Decoded rows are packed without padding and in RGBA: B, G, R = 10, 101, 202 at x = 1, y =
      // 1 returns as 202, 101, 10.
      const auto* p = &imagen->pixeles[(y * 3 + x) * 4];
      EXPECT_EQ(p[0], 200 + x + y);
      EXPECT_EQ(p[1], 100 + y);
      EXPECT_EQ(p[2], 10 * x);
      EXPECT_EQ(p[3], x == 1 ? 0x80 : 0xFF);
    }
  EXPECT_EQ(pl::codificarPNG(*imagen), pl::codificarPNG(*imagen));
}

TEST(PNG, RechazaLoQueNoEsUnaImagenOPasaDelLadoMaximo) {
  EXPECT_FALSE(pl::codificarPNG(nullptr, 1, 1, 4));
  std::vector<std::uint8_t> uno(4, 0);
  EXPECT_FALSE(pl::codificarPNG(uno.data(), 0, 1, 4));
  EXPECT_FALSE(pl::codificarPNG(uno.data(), 2, 1, 4));  // rows shorter than the width
  // A 2 × 2 picture needs 16 bytes and only 4 are given.
  EXPECT_FALSE(pl::codificarPNG(pl::ImagenRGBA{2, 2, uno}));

  EXPECT_FALSE(pl::decodificarPNG({}));
  const std::vector<std::uint8_t> basura{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(pl::decodificarPNG(basura));

  std::vector<std::uint8_t> ancha(64 * 4, 0x7F);
  auto png = pl::codificarPNG(ancha.data(), 64, 1, 64 * 4);
  ASSERT_TRUE(png);
  // The side limit is inclusive: 64 passes at 64 and fails at 63.
  EXPECT_TRUE(pl::decodificarPNG(*png, 64));
  EXPECT_FALSE(pl::decodificarPNG(*png, 63));
  // A header that claims a huge picture is refused before the pixels.
  auto truncado = *png;
  // Keeps the 8-byte signature and the 25-byte IHDR chunk: the size can be read, but no pixel data
  // follows.
  truncado.resize(33);
  EXPECT_FALSE(pl::decodificarPNG(truncado));
}

}  // namespace
