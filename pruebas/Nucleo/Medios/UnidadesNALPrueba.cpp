/*
 * Tests splitting video bytes into NAL units and joining them again, in two framings: AVCC, with a
 * 4-byte big-endian length before each unit, and Annex B, with start codes. Each table pairs an
 * input with the units expected. Malformed input gives the units found so far, possibly none,
 * rather than an error.
 */
#include <gtest/gtest.h>

#include "Nucleo/Medios/UnidadesNAL.h"

using zv::UnidadesNAL;
using B = std::vector<std::uint8_t>;
using L = std::vector<B>;

namespace {

TEST(UnidadesNAL, DesdeAVCC) {
  struct Caso {
    B entrada;
    L esperado;
  };
  const Caso casos[] = {
      {{}, {}},
      {{0, 0, 1}, {}},
      {{0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}, {{0xAA, 0xBB}, {0xCC}}},
      {{0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC, 0xDD}, {{0xAA, 0xBB}, {0xCC}}},
      {{0, 0, 0, 1, 0xAA, 0, 0, 0, 0, 0, 0, 0, 1, 0xBB}, {{0xAA}}},   // a zero length stops
      {{0, 0, 0, 1, 0xAA, 0, 0, 0, 5, 0xBB}, {{0xAA}}},               // a length past the end stops
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xAA}, {}},
  };
  for (const auto& c : casos) EXPECT_EQ(UnidadesNAL::desdeAVCC(c.entrada), c.esperado);
}

TEST(UnidadesNAL, DesdeAnnexB) {
  struct Caso {
    B entrada;
    L esperado;
  };
  // In the row with four zeros before the 1, the start code takes three and the first stays in the
  // unit, giving {0xAA, 0}. Bytes before the first start code and empty units are dropped.
  const Caso casos[] = {
      {{0, 0, 1, 0xAA, 0, 0, 0, 1, 0xBB, 0xCC}, {{0xAA}, {0xBB, 0xCC}}},
      {{0xFF, 0xEE, 0, 0, 1, 0xAA}, {{0xAA}}},
      {{0xAA, 0xBB}, {}},
      {{0, 0, 1}, {}},
      {{0, 0}, {}},
      {{0, 0, 1, 0xAA, 0, 0, 0, 0, 1, 0xBB}, {{0xAA, 0}, {0xBB}}},
      {{0, 0, 1, 0, 0, 1, 0xAA}, {{0xAA}}},
  };
  for (const auto& c : casos) EXPECT_EQ(UnidadesNAL::desdeAnnexB(c.entrada), c.esperado);
}

TEST(UnidadesNAL, UnirYVolverASeparar) {
  EXPECT_EQ(UnidadesNAL::aAnnexB({}), B{});
  EXPECT_EQ(UnidadesNAL::aAnnexB({{0xAA}, {0xBB, 0xCC}}), (B{0, 0, 0, 1, 0xAA, 0, 0, 0, 1, 0xBB, 0xCC}));
  // An empty unit is written as a zero length, where desdeAVCC stops, so it is lost on the way
  // back.
  const B avcc = UnidadesNAL::aAVCC({{0xAA, 0xBB}, {}});
  EXPECT_EQ(avcc, (B{0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 0}));
  EXPECT_EQ(UnidadesNAL::desdeAVCC(avcc), (L{{0xAA, 0xBB}}));

  const L unidades = {{0x40, 0x01, 0x0C}, {0x26, 0x01, 0, 0, 3, 0x7F}, {0x02}};
  EXPECT_EQ(UnidadesNAL::desdeAnnexB(UnidadesNAL::aAnnexB(unidades)), unidades);
  EXPECT_EQ(UnidadesNAL::desdeAVCC(UnidadesNAL::aAVCC(unidades)), unidades);
}

}  // namespace
