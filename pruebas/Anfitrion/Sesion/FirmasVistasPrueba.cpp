#include "Anfitrion/Sesion/FirmasVistas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace zv {
namespace {

std::vector<std::uint8_t> firma(std::uint8_t n) { return std::vector<std::uint8_t>(32, n); }

TEST(FirmasVistas, UnRegistroSeTomaUnaVezMientrasSuHoraPuedePasar) {
  FirmasVistas vistas(100);
  EXPECT_TRUE(vistas.primeraVez(1000, firma(1), 1000));
  EXPECT_FALSE(vistas.primeraVez(1000, firma(1), 1000));
  // The same signature under another time stamp is another record.
  EXPECT_TRUE(vistas.primeraVez(1001, firma(1), 1000));
  // One from the future stays as long as one from the past.
  EXPECT_TRUE(vistas.primeraVez(1060, firma(2), 1000));

  // 60 s after its time stamp a record still passes, so it is still known.
  EXPECT_FALSE(vistas.primeraVez(1000, firma(1), 1060));
  EXPECT_EQ(vistas.cuantas(), 3u);
  // At 61 s it can no longer come back: forgotten, along with what else is
  // as old, and nothing newer.
  EXPECT_TRUE(vistas.primeraVez(1061, firma(3), 1061));
  EXPECT_EQ(vistas.cuantas(), 3u);
  EXPECT_FALSE(vistas.primeraVez(1001, firma(1), 1061));
  EXPECT_FALSE(vistas.primeraVez(1060, firma(2), 1120));
  EXPECT_TRUE(vistas.primeraVez(1200, firma(4), 1200));
  EXPECT_EQ(vistas.cuantas(), 1u);
}

TEST(FirmasVistas, AlLlenarseSeOlvidanLasMasCercanasAVencer) {
  FirmasVistas vistas(3);
  for (std::uint8_t n = 0; n < 3; ++n) EXPECT_TRUE(vistas.primeraVez(1010 - n, firma(n), 1000));
  // Full: the one with the oldest time stamp (1008) goes.
  EXPECT_TRUE(vistas.primeraVez(1020, firma(9), 1000));
  EXPECT_EQ(vistas.cuantas(), 3u);
  EXPECT_FALSE(vistas.primeraVez(1010, firma(0), 1000));
  EXPECT_FALSE(vistas.primeraVez(1009, firma(1), 1000));
  EXPECT_FALSE(vistas.primeraVez(1020, firma(9), 1000));
  // One older than all it holds is the one to go at once.
  EXPECT_TRUE(vistas.primeraVez(990, firma(7), 1000));
  EXPECT_EQ(vistas.cuantas(), 3u);
  EXPECT_FALSE(vistas.primeraVez(1009, firma(1), 1000));
}

TEST(FirmasVistas, FirmasDeOtroLargoYHorasExtremas) {
  FirmasVistas vistas(10);
  EXPECT_FALSE(vistas.primeraVez(1000, std::vector<std::uint8_t>(31, 1), 1000));
  EXPECT_FALSE(vistas.primeraVez(1000, std::vector<std::uint8_t>(33, 1), 1000));
  EXPECT_FALSE(vistas.primeraVez(1000, {}, 1000));
  EXPECT_EQ(vistas.cuantas(), 0u);
  constexpr auto minimo = std::numeric_limits<std::int64_t>::min();
  constexpr auto maximo = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(vistas.primeraVez(minimo, firma(1), minimo));
  EXPECT_TRUE(vistas.primeraVez(maximo, firma(1), minimo + 30));
  EXPECT_TRUE(vistas.primeraVez(0, firma(1), maximo));
  EXPECT_EQ(vistas.cuantas(), 2u);
}

}  // namespace
}  // namespace zv
