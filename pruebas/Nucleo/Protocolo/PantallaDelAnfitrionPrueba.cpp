/*
 * Checks the arithmetic that turns a screen's pixels and a scale in percent into a logical size in
 * points, and the limits that decide whether macOS takes that size. The first tests call the free
 * functions with plain numbers: puntos gives the size, cabe tells whether a scale leaves an
 * acceptable one, and escalaQueCabe looks for a smaller scale when the asked one is refused. The
 * later tests go through PedidoDePantalla, which works out the screen a request stands for before
 * the same rules apply, and end with its bytes.
 */
#include <gtest/gtest.h>

#include "BytesDePrueba.h"
#include "Nucleo/Protocolo/PantallaDelAnfitrion.h"
#include "Nucleo/Protocolo/PedidoDePantalla.h"

using namespace zv;
using namespace zv::pruebas;
namespace pa = zv::PantallaDelAnfitrion;
using Tam = pa::Tamano;
using Modo = PedidoDePantalla::Modo;

namespace {

TEST(PantallaDelAnfitrionPrueba, Puntos) {
  struct Caso {
    std::int64_t ancho, alto;
    bool retina;
    std::int64_t escala;
    Tam puntos;
  };
  // With retina two pixels make a point before the scale applies: 1912 / 2 / 1.25 = 764.8, cut to
  // 764. Above 100 the sides are also made even and held to a minimum: at 400, 367.5 becomes 366
  // and 239 becomes 240.
  const Caso casos[] = {
      {2940, 1912, true, 100, {1470, 956}},   {2940, 1912, true, 125, {1176, 764}},
      {2940, 1912, true, 500, {366, 240}},                                         // limited to 400
      {2940, 1912, true, 50, {1470, 956}},                                         // limited to 100
      {1001, 701, true, 100, {500, 350}},                                          // no evening, no minimum at 100
      {3840, 2160, false, 200, {1920, 1080}}, {100, 100, false, 110, {320, 240}},  // the minimum logical size
  };
  for (const auto& c : casos) {
    EXPECT_EQ(pa::puntos(c.ancho, c.alto, c.retina, c.escala), c.puntos) << c.ancho << "x" << c.alto << "@" << c.escala;
  }
}

TEST(PantallaDelAnfitrionPrueba, PixelesYEscalas) {
  // Odd sides go down to the even number below, 1001 to 1000, but no side ends under 488, so 487
  // goes up instead.
  EXPECT_EQ(pa::pixeles(487, 1001), (Tam{488, 1000}));
  EXPECT_EQ(pa::pixeles(-5, 0), (Tam{488, 488}));
  EXPECT_EQ(pa::normalizar(99), 100);
  EXPECT_EQ(pa::normalizar(401), 400);
  EXPECT_EQ(pa::normalizar(175), 175);
  // The limits look at the longer and the shorter side, not at width and height, so 540 x 800
  // passes. Without retina 800 by 488 is just enough; with retina 488 is too short.
  EXPECT_TRUE(pa::macOSAcepta(800, 488, false));
  EXPECT_FALSE(pa::macOSAcepta(800, 488, true));
  EXPECT_FALSE(pa::macOSAcepta(799, 600, false));
  EXPECT_TRUE(pa::macOSAcepta(540, 800, true));
}

TEST(PantallaDelAnfitrionPrueba, Cabe) {
  for (std::int64_t escala : {100, 110, 125, 150, 175, 200}) EXPECT_TRUE(pa::cabe(escala, 3840, 2160, true)) << escala;
  EXPECT_EQ(pa::puntos(3840, 2160, true, 200), (Tam{960, 540}));
  // At 250 the screen would be 768 x 432 points, short of the 540 that scale 200 reaches exactly.
  for (std::int64_t escala : {250, 300, 400, 900}) EXPECT_FALSE(pa::cabe(escala, 3840, 2160, true)) << escala;
  // Scale 100 fits even a screen of one pixel, which leaves a scale to fall back on; -7 is limited
  // to 100 first.
  EXPECT_TRUE(pa::cabe(100, 1, 1, true));
  EXPECT_TRUE(pa::cabe(-7, 1, 1, true));
}

TEST(PantallaDelAnfitrionPrueba, EscalaQueCabe) {
  struct Caso {
    std::int64_t pedida, ancho, alto;
    bool retina;
    std::int64_t elegida;
  };
  // A refused scale gives way to the next lower step that fits: 300 leaves 640 x 360 and 250
  // leaves 768 x 432, so the answer is 200.
  const Caso casos[] = {
      {200, 2940, 1912, true, 175},  // 735 x 478 refused, 840 x 546 accepted
      {200, 1179, 2556, true, 100},  // no step from 110 to 175 fits
      {500, 3840, 2160, false, 400}, {100, 3840, 2160, false, 100}, {0, 3840, 2160, false, 100},
      {-50, 1, 1, true, 100},        {130, 3840, 2160, true, 130},  // a scale between the steps that fits stays
      {300, 3840, 2160, true, 200},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(pa::escalaQueCabe(c.pedida, c.ancho, c.alto, c.retina), c.elegida)
        << c.pedida << " " << c.ancho << "x" << c.alto;
  }
  EXPECT_EQ(pa::puntos(2940, 1912, true, 175), (Tam{840, 546}));
}

TEST(PantallaDelAnfitrionPrueba, PuntosQueAcepta) {
  struct Caso {
    std::int64_t ancho, alto;
    bool retina;
    Tam resultado;
  };
  // Both sides grow by one factor until the limits hold, which keeps the shape: 390 grows to 540,
  // and 844 * 540 / 390 = 1168.6 becomes 1169. A size that already passes comes back unchanged,
  // and so does one with a zero or negative side.
  const Caso casos[] = {
      {390, 844, true, {540, 1169}}, {1000, 400, false, {1220, 488}}, {799, 600, false, {800, 601}},
      {1, 1, false, {800, 800}},     {1366, 768, true, {1366, 768}},  {0, 500, false, {0, 500}},
      {-3, 500, true, {-3, 500}},
  };
  for (const auto& c : casos) EXPECT_EQ(pa::puntosQueAcepta(c.ancho, c.alto, c.retina), c.resultado) << c.ancho;
}

TEST(PantallaDelAnfitrionPrueba, LosLadosEnormesNoDesbordan) {
  constexpr auto enorme = std::numeric_limits<std::int64_t>::max();
  // The exact quotient ends in 322.8. Multiplying the side by 100 before dividing would leave the
  // int64 range, and a double would lose the last digits.
  EXPECT_EQ(pa::puntos(enorme, enorme, true, 125).ancho, 3689348814741910322);
  EXPECT_TRUE(pa::cabe(400, enorme, enorme, true));
  EXPECT_GT(pa::puntosQueAcepta(enorme, 1, true).ancho, 0);
}

TEST(PantallaDelAnfitrionPrueba, LoQueRepresentaUnPedido) {
  struct Caso {
    const char* nombre;
    PedidoDePantalla pedido;
    bool retina;
    PedidoDePantalla::Resuelta resuelta;
  };
  // resuelta holds pixels and the pixels per point, which drop to 1 without retina. nativa grows
  // its points as puntosQueAcepta does: 390 x 844 becomes 540 x 1169, doubled to 1080 x 2338.
  const Caso casos[] = {
      {"pantalla doble sin retina", {0, 2360, 1640, 2, 60, Modo::pantalla, 0, 0}, false, {1180, 820, 1}},
      {"pantalla doble con retina", {0, 2360, 1640, 2, 60, Modo::pantalla, 0, 0}, true, {2360, 1640, 2}},
      {"pantalla simple sin retina", {0, 2360, 1640, 1, 60, Modo::pantalla, 0, 0}, false, {2360, 1640, 1}},
      {"pantalla simple con retina", {0, 2360, 1640, 1, 60, Modo::pantalla, 0, 0}, true, {2360, 1640, 1}},
      {"personalizada con retina", {0, 0, 0, 2, 60, Modo::personalizada, 1280, 800}, true, {2560, 1600, 2}},
      {"personalizada sin retina", {0, 0, 0, 2, 60, Modo::personalizada, 1280, 800}, false, {1280, 800, 1}},
      {"la del anfitrion", {0, 2360, 1640, 3, 60, Modo::laDelAnfitrion, 0, 0}, true, {0, 0, 3}},
      {"la del anfitrion sin retina", {0, 2360, 1640, 3, 60, Modo::laDelAnfitrion, 0, 0}, false, {0, 0, 1}},
      {"nativa", {0, 0, 0, 3, 60, Modo::nativa, 390, 844}, true, {1080, 2338, 2}},
      {"nativa enorme", {0, 0, 0, 3, 60, Modo::nativa, 65535, 1}, true, {65535u * 540 * 2, 1080, 2}},
  };
  for (const auto& c : casos) EXPECT_EQ(c.pedido.pantalla(c.retina), c.resuelta) << c.nombre;
}

TEST(PantallaDelAnfitrionPrueba, EscalaYCabidaDeUnPedido) {
  const PedidoDePantalla grande{0, 3840, 2160, 2, 60, Modo::pantalla, 0, 0};
  EXPECT_TRUE(grande.cabe(200, true));
  EXPECT_FALSE(grande.cabe(250, true));
  EXPECT_EQ(grande.escalaQueCabe(250, true), 200);
  // Without retina the request stands for 1920 x 1080 at one pixel a point.
  EXPECT_EQ(grande.escalaQueCabe(250, false), 200);

  // This request has no size to judge, so the scale fits and comes back as it was given, even
  // below 100.
  const PedidoDePantalla sinTamano{0, 0, 0, 2, 60, Modo::laDelAnfitrion, 0, 0};
  EXPECT_TRUE(sinTamano.cabe(400, true));
  EXPECT_EQ(sinTamano.escalaQueCabe(700, true), 700);  // unchanged, not limited
  EXPECT_EQ(sinTamano.escalaQueCabe(20, true), 20);
}

TEST(PantallaDelAnfitrionPrueba, BytesDelPedido) {
  const PedidoDePantalla p{2, 2360, 1640, 2, 120, Modo::personalizada, 1280, 800};
  Bytes en;
  p.escribir(en);
  EXPECT_EQ(en, b({2}) + u32(2360) + u32(1640) + b({2, 0, 120, 2}) + u16(1280) + u16(800));
  // 1 + 4 + 4 + 1 + 2 + 1 + 2 + 2 bytes.
  EXPECT_EQ(en.size(), 17u);
  LectorDeMensaje l(en);
  EXPECT_EQ(PedidoDePantalla::leer(l), p);
}

}  // namespace
