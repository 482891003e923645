/*
 * Checks the memory layout of pixel buffers, the refusal of impossible requests, the recycling of
 * memory by a pool and the conversion to planar 4:2:0. Buffers are shared objects: dropping the
 * last reference to a pooled one hands its memory back to the pool.
 */
#include <gtest/gtest.h>

#include "Plataforma/Video/BuferDePixeles.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace pl = zv::plataforma;

namespace {

TEST(BuferDePixeles, DisposicionDeCadaFormato) {
  auto bgra = pl::BuferDePixeles::crear(101, 7, pl::formatoDePixel::bgra);
  ASSERT_TRUE(bgra);
  EXPECT_EQ(bgra->cantidadDePlanos(), 0u);
  // 101 pixels of 4 bytes need 404 bytes, and rounding up to a multiple of 64 gives at least 448.
  EXPECT_GE(bgra->bytesPorFila(), 404u);
  EXPECT_EQ(bgra->bytesPorFila() % 64, 0u);

  auto nv12 = pl::BuferDePixeles::crear(101, 7, pl::formatoDePixel::v420);
  ASSERT_TRUE(nv12);
  EXPECT_EQ(nv12->cantidadDePlanos(), 2u);
  // Chroma sizes round up, so the odd last column and row keep their colour: 101 gives 51 and 7
  // gives 4.
  EXPECT_EQ(nv12->anchoDelPlano(1), 51);
  EXPECT_EQ(nv12->altoDelPlano(1), 4);
  EXPECT_GE(nv12->direccion(1), nv12->direccion(0) + nv12->bytesPorFila(0) * 7);
  EXPECT_EQ(nv12->direccion(2), nullptr);
}

TEST(BuferDePixeles, RechazaTamanosYFormatosImposibles) {
  EXPECT_FALSE(pl::BuferDePixeles::crear(0, 10, pl::formatoDePixel::bgra));
  EXPECT_FALSE(pl::BuferDePixeles::crear(10, -1, pl::formatoDePixel::bgra));
  EXPECT_FALSE(pl::BuferDePixeles::crear(20000, 10, pl::formatoDePixel::bgra));
  EXPECT_FALSE(pl::BuferDePixeles::crear(10, 10, pl::cuatroCaracteres("y420")));
  EXPECT_FALSE(pl::PiscinaDeBuferes::crear(0, 10, pl::formatoDePixel::bgra));
}

TEST(PiscinaDeBuferes, ReutilizaLaMemoriaDeLosBuferesSoltados) {
  auto piscina = pl::PiscinaDeBuferes::crear(64, 32, pl::formatoDePixel::l10r, true);
  auto a = piscina->crearBufer();
  const std::uint8_t* memoria = a->direccion();
  EXPECT_TRUE(a->compatibleConMetal());
  a.reset();
  EXPECT_EQ(piscina->libres(), 1u);
  auto b = piscina->crearBufer();
  // The same address shows that the released memory was reused and not allocated anew.
  EXPECT_EQ(b->direccion(), memoria);
  EXPECT_EQ(piscina->libres(), 0u);
  // A buffer may outlive its pool.
  piscina.reset();
  // Must not reach into the pool, which is already gone.
  b.reset();
}

// BT.709 video range: white (235,128,128), red (63,102,240), blue (32,240,118).
TEST(BuferDePixeles, ConvierteAI420ConLaMatrizBT709) {
  struct Caso {
    std::uint32_t bgra;
    int y, u, v;
  };
  for (const Caso c : {Caso{0xFFFFFFFF, 235, 128, 128}, Caso{0xFFFF0000, 63, 102, 240}, Caso{0xFF0000FF, 32, 240, 118}}) {
    auto b = pl::BuferDePixeles::crear(16, 16, pl::formatoDePixel::bgra);
    for (int f = 0; f < 16; ++f)
      for (int x = 0; x < 16; ++x)
        reinterpret_cast<std::uint32_t*>(b->direccion() + f * b->bytesPorFila())[x] = c.bgra;
    std::uint8_t y[256], u[64], v[64];
    ASSERT_TRUE(b->copiarAI420(y, 16, u, 8, v, 8));
    // Index 100 is row 6, column 4 of the luma, and index 20 is row 2, column 4 of the 8-wide
    // chroma.
    EXPECT_NEAR(y[100], c.y, 1) << std::hex << c.bgra;
    EXPECT_NEAR(u[20], c.u, 1) << std::hex << c.bgra;
    EXPECT_NEAR(v[20], c.v, 1) << std::hex << c.bgra;
  }
}

}  // namespace
