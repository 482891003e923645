/*
 * Checks the description of a stream's format that is read from its parameter sets. Real sets come
 * from compressing one frame. They are then read by index, used to rebuild an equal description,
 * or damaged to see that creation refuses them. One SPS is written bit by bit to claim a size no
 * encoder here would produce.
 */
#include <gtest/gtest.h>

#include "Plataforma/Video/ApoyoDeSesiones.h"
#include "Plataforma/Video/DescripcionDeFormato.h"

namespace pl = zv::plataforma;
using zv::pruebas::comprimir;
using zv::pruebas::sesionDePrueba;

namespace {

std::shared_ptr<const pl::DescripcionDeFormato> formatoDe(pl::TipoDeCodec tipo, int ancho, int alto) {
  auto s = sesionDePrueba(tipo, ancho, alto);
  // The first frame is a key frame and carries the format, which the shared pointer keeps alive
  // after the session is gone.
  return comprimir(*s, pl::formatoDePixel::bgra, 1)[0].muestra->formato();
}

// Sizes that are not whole macroblocks or coding blocks come back through
// the cropping window.
TEST(DescripcionDeFormato, TamanoLeidoDelConjuntoDeSecuencia) {
  for (auto tipo : {pl::TipoDeCodec::h264, pl::TipoDeCodec::hevc}) {
    // In H.264 this size is coded as 13 by 6 macroblocks, 208×96, so 6 columns and 2 rows must be
    // cropped away.
    const auto f = formatoDe(tipo, 202, 94);
    EXPECT_EQ(f->ancho(), 202);
    EXPECT_EQ(f->alto(), 94);
    EXPECT_EQ(f->formatoDeCroma(), 1);
    EXPECT_EQ(f->extensionBitsPorComponente(), 8);
  }
}

TEST(DescripcionDeFormato, ConjuntosPorIndiceIgualdadYRechazos) {
  const auto f = formatoDe(pl::TipoDeCodec::hevc, 64, 64);
  auto primero = f->conjuntoHEVC(0);
  ASSERT_TRUE(primero.has_value());
  EXPECT_EQ(primero->cantidad, 3u);
  // The unit type is the six bits after the top bit of the first byte, and 32 is the VPS.
  EXPECT_EQ((primero->datos[0] >> 1) & 0x3F, 32);
  EXPECT_FALSE(f->conjuntoHEVC(3).has_value());
  EXPECT_FALSE(f->conjuntoH264(0).has_value());

  auto otra = pl::DescripcionDeFormato::crearDesdeConjuntosHEVC(f->conjuntos(), 4);
  ASSERT_TRUE(otra.has_value());
  // The second description is a separate object, so equality has to compare contents.
  EXPECT_TRUE(**otra == *f);
  EXPECT_FALSE(*formatoDe(pl::TipoDeCodec::hevc, 64, 48) == *f);

  auto sinPPS = f->conjuntos();
  // The sets are ordered VPS, SPS, PPS, so this drops the PPS.
  sinPPS.pop_back();
  EXPECT_FALSE(pl::DescripcionDeFormato::crearDesdeConjuntosHEVC(sinPPS, 4).has_value());
  auto sps = f->conjuntos();
  sps[1].resize(6);  // cut inside profile_tier_level
  EXPECT_FALSE(pl::DescripcionDeFormato::crearDesdeConjuntosHEVC(sps, 4).has_value());
  EXPECT_FALSE(pl::DescripcionDeFormato::crearDesdeConjuntosH264(f->conjuntos(), 4).has_value());
  EXPECT_FALSE(pl::DescripcionDeFormato::crearDesdeConjuntosHEVC(f->conjuntos(), 3).has_value());
}

// An H.264 SPS claiming 65536×65536 pixels must not be taken.
TEST(DescripcionDeFormato, RechazaTamanosHostiles) {
  auto f = formatoDe(pl::TipoDeCodec::h264, 64, 64);
  // profile 66 (no high-profile fields), id 0, log2_max_frame_num 0, poc type 2,
  // 1 ref frame, no gaps, width and height in macroblocks minus one = 4095.
  pl::Bytes sps = {0x67, 66, 0, 30};
  std::vector<bool> bits;
  // Writes an unsigned Exp-Golomb code: v + 1 in binary, preceded by one zero for each bit after
  // its first. For v = 2 that is 011, and 4095 takes 25 bits.
  auto ue = [&](std::uint32_t v) {
    const std::uint32_t x = v + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    for (int i = 0; i < n; ++i) bits.push_back(false);
    for (int i = n; i >= 0; --i) bits.push_back((x >> i) & 1);
  };
  ue(0);
  ue(0);
  ue(2);
  ue(1);
  bits.push_back(false);
  ue(4095);
  ue(4095);
  for (bool b : {true, true, false, false}) bits.push_back(b);  // frame_mbs_only, direct_8x8, no crop, no vui
  // The stop bit, then zeros up to a whole byte, since the loop below packs eight bits at a time,
  // highest first.
  bits.push_back(true);
  while (bits.size() % 8) bits.push_back(false);
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t b = 0;
    for (int k = 0; k < 8; ++k) b = static_cast<std::uint8_t>((b << 1) | bits[i + k]);
    sps.push_back(b);
  }
  std::vector<pl::Bytes> conjuntos = {sps, f->conjuntos()[1]};
  EXPECT_FALSE(pl::DescripcionDeFormato::crearDesdeConjuntosH264(conjuntos, 4).has_value());
}

}  // namespace
