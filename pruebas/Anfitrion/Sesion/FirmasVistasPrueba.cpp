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

TEST(FirmasVistas, LlenaDeFirmasQueAunPuedenVolverNoOlvidaNingunaNiTomaOtra) {
  FirmasVistas vistas(3);
  for (std::uint8_t n = 0; n < 3; ++n) EXPECT_TRUE(vistas.primeraVez(1010 - n, firma(n), 1000));
  // A new record is not taken, however its time stamp stands to those held:
  // letting one of them go would let it be taken again, and one older than
  // all would be let go at once and so be new every time.
  struct Caso {
    const char* que;
    std::int64_t hora;
    std::uint8_t firma;
  };
  for (const auto& c : {Caso{"más nuevo", 1020, 9}, Caso{"más antiguo", 950, 7}, Caso{"entre ellos", 1009, 8}}) {
    SCOPED_TRACE(c.que);
    EXPECT_FALSE(vistas.primeraVez(c.hora, firma(c.firma), 1000));
    EXPECT_FALSE(vistas.primeraVez(c.hora, firma(c.firma), 1000));
  }
  EXPECT_EQ(vistas.cuantas(), 3u);
  for (std::uint8_t n = 0; n < 3; ++n) EXPECT_FALSE(vistas.primeraVez(1010 - n, firma(n), 1000)) << int(n);

  // The oldest (1008) passes the time check until 1068; after that its place
  // is free, and only one place.
  EXPECT_FALSE(vistas.primeraVez(1020, firma(9), 1068));
  EXPECT_TRUE(vistas.primeraVez(1020, firma(9), 1069));
  EXPECT_FALSE(vistas.primeraVez(1021, firma(10), 1069));
  EXPECT_FALSE(vistas.primeraVez(1009, firma(1), 1069));
  EXPECT_EQ(vistas.cuantas(), 3u);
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
