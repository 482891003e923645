/*
 * Checks what VigiaDelPuntero sends about the mouse pointer: its shape, as a PNG with hot spot and
 * scale, and its position, as fractions of the captured screen. Some tests call one check
 * directly; others start the timer and advance the virtual clock tick by tick, because the tick
 * number decides when the shape is looked at. The watcher is built, driven and released on the
 * main thread, and the recorder collects its messages. The current cursor is static state, reset
 * around a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "Anfitrion/Vigias/Grabadora.h"
#include "Anfitrion/Vigias/VigiaDelPuntero.h"
#include "Plataforma/AppKit/Cursor.h"
#include "Plataforma/Eventos/PunteroDelSistema.h"
#include "Plataforma/Imagenes/PNG.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/HiloPrincipalDePrueba.h"
#include "comun/MacDeEventos.h"

namespace pl = zv::plataforma;
using zv::Mensaje;
using zv::VigiaDelPuntero;
using zv::pruebas::enHiloPrincipal;

namespace {

const pl::Rectangulo pantallaIntegrada{0, 0, 1512, 982};

// A cursor of `ancho` x `alto` points drawn in one colour at 1x.
std::shared_ptr<const pl::Cursor> cursor(double ancho, double alto, pl::Punto punto, std::uint8_t rojo = 200) {
  // The bitmap keeps at least one pixel a side even when the size in points is 0, so such a cursor
  // is refused for its size and not for an empty picture.
  const auto w = static_cast<std::uint32_t>(std::max(ancho, 1.0));
  const auto h = static_cast<std::uint32_t>(std::max(alto, 1.0));
  pl::ImagenRGBA rep{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) rep.pixeles.insert(rep.pixeles.end(), {rojo, 0, 0, 255});
  return std::make_shared<const pl::Cursor>(
      std::make_shared<const pl::Imagen>(pl::Tamano{ancho, alto}, std::vector<pl::ImagenRGBA>{rep}), punto);
}

class VigiaDelPunteroPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    pl::Cursor::reiniciar();
    vigia_ = enHiloPrincipal([this] {
      return std::make_shared<VigiaDelPuntero>(grabadora_.enviar(),
                                               [this]() -> std::optional<VigiaDelPuntero::Pantalla> {
                                                 // Locked because fijarPantalla can change the screen
                                                 // from the test's thread while the watcher asks for
                                                 // it.
                                                 std::lock_guard bloqueo(candado_);
                                                 return pantalla_;
                                               });
    });
  }
  void TearDown() override {
    enHiloPrincipal([this] { vigia_.reset(); });
    mac_.reloj.asentar();
    pl::Cursor::reiniciar();
  }
  void fijarPantalla(std::optional<VigiaDelPuntero::Pantalla> p) {
    std::lock_guard bloqueo(candado_);
    pantalla_ = p;
  }
  // `n` timer ticks.
  void ticks(int n) {
    // Advances one interval at a time, so n counts timer ticks whatever the interval's length.
    for (int i = 0; i < n; ++i) mac_.reloj.avanzar(VigiaDelPuntero::intervalo);
  }
  std::vector<Mensaje::FormaDelPuntero> formas() const { return grabadora_.de<Mensaje::FormaDelPuntero>(); }
  std::vector<Mensaje::PosicionDelPuntero> posiciones() const {
    return grabadora_.de<Mensaje::PosicionDelPuntero>();
  }

  zv::pruebas::MacDeEventos mac_;
  zv::pruebas::HiloPrincipalDePrueba principal_;
  zv::pruebas::Grabadora grabadora_;
  pl::SumideroDeRegistro registro_;
  std::mutex candado_;
  std::optional<VigiaDelPuntero::Pantalla> pantalla_ = VigiaDelPuntero::Pantalla{pantallaIntegrada, 2};
  std::shared_ptr<VigiaDelPuntero> vigia_;
};

TEST_F(VigiaDelPunteroPrueba, FormaAlFactorDeLaCaptura) {
  struct Caso {
    double factor;
    double ancho, alto;
    pl::Punto punto;
    // Expected: PNG size, hot spot, scale; absent when nothing is sent.
    std::optional<std::array<std::uint32_t, 5>> esperado;
  };
  // Sides and hot spot are points times factor, rounded; the scale is the factor rounded and held
  // to 1…255. At 0.4 a side of 16 gives 6.4, so 6, the hot spot 1.6, so 2, and the scale would be
  // 0 but is raised to 1. At 2.5 the hot spot 2.5 and the scale both become 3. At 0.01 a side is
  // 0.16, which leaves no pixel to send.
  const Caso casos[] = {
      {2, 16, 16, {4, 4}, {{32, 32, 8, 8, 2}}},
      {1, 16, 24, {4.4, 4.5}, {{16, 24, 4, 5, 1}}},  // halves away from zero
      {0.4, 16, 16, {4, 4}, {{6, 6, 2, 2, 1}}},
      {2.5, 8, 8, {1, 1}, {{20, 20, 3, 3, 3}}},
      {300, 1, 1, {0, 0}, {{300, 300, 0, 0, 255}}},
      {1, 4, 4, {70000, -3}, {{4, 4, 65535, 0, 1}}},  // hot spots held to 0…65535
      {2, 0, 16, {4, 4}, std::nullopt},               // a side of nothing
      {0.01, 16, 16, {4, 4}, std::nullopt},           // rounds to nothing
      {INFINITY, 16, 16, {4, 4}, std::nullopt},
      {NAN, 16, 16, {4, 4}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::Message() << "factor " << c.factor << ", " << c.ancho << "x" << c.alto);
    grabadora_.vaciar();
    pl::Cursor::mostrar(cursor(c.ancho, c.alto, c.punto));
    enHiloPrincipal([&] { vigia_->revisarForma(c.factor); });
    const auto enviadas = formas();
    if (!c.esperado) {
      EXPECT_TRUE(enviadas.empty());
      continue;
    }
    ASSERT_EQ(enviadas.size(), 1u);
    const auto& [ancho, alto, px, py, escala] = *c.esperado;
    // Decoded again so that the size checked is that of the real picture.
    const auto png = pl::decodificarPNG(enviadas[0].png);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->ancho, ancho);
    EXPECT_EQ(png->alto, alto);
    EXPECT_EQ(enviadas[0].puntoX, px);
    EXPECT_EQ(enviadas[0].puntoY, py);
    EXPECT_EQ(enviadas[0].escala, escala);
  }
}

TEST_F(VigiaDelPunteroPrueba, LaFormaSeAnotaConSusNumeros) {
  pl::Cursor::mostrar(cursor(16, 16, {4, 4}));
  enHiloPrincipal([this] { vigia_->revisarForma(2); });
  // The log gives points, before the factor is applied: 4.0,4.0 here, where the message carries
  // 8,8.
  EXPECT_TRUE(registro_.contiene("Forma del puntero: 16.0×16.0 pt a escala 2.0, punto 4.0,4.0"));
  // The picture is drawn, opaque, in its own colour.
  const auto png = pl::decodificarPNG(formas().at(0).png);
  ASSERT_TRUE(png);
  EXPECT_EQ((std::vector<std::uint8_t>(png->pixeles.begin(), png->pixeles.begin() + 4)),
            (std::vector<std::uint8_t>{200, 0, 0, 255}));
}

TEST_F(VigiaDelPunteroPrueba, LaFlechaDelSistemaSeMandaNitida) {
  // No cursor has been shown since the reset, so the watcher finds the system arrow. It holds a 2x
  // picture, which must be sent pixel for pixel instead of a redrawn one.
  enHiloPrincipal([this] { vigia_->revisarForma(2); });
  ASSERT_EQ(formas().size(), 1u);
  EXPECT_EQ(formas()[0].puntoX, 8);
  EXPECT_EQ(formas()[0].puntoY, 6);
  const auto png = pl::decodificarPNG(formas()[0].png);
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, pl::Cursor::flecha()->imagen().representaciones()[1]);  // the 2x picture as it is
}

TEST_F(VigiaDelPunteroPrueba, CadenciaDeLaForma) {
  pl::PunteroDelSistema::mover({100, 100});
  enHiloPrincipal([this] { vigia_->iniciar(); });
  // Position is checked on each tick, shape on ticks 0, 3, 6 and so on. A new cursor shown after
  // tick 0 therefore waits until tick 3.
  ticks(1);  // tick 0: shape and position
  EXPECT_EQ(formas().size(), 1u);
  EXPECT_EQ(posiciones().size(), 1u);
  EXPECT_EQ(vigia_->vueltas(), 1);

  pl::Cursor::mostrar(cursor(16, 16, {1, 1}));
  ticks(2);  // ticks 1 and 2 do not look at the shape
  EXPECT_EQ(formas().size(), 1u);
  ticks(1);  // tick 3 does
  ASSERT_EQ(formas().size(), 2u);
  EXPECT_EQ(formas()[1].puntoX, 2);
  ticks(9);  // unchanged: sent once
  EXPECT_EQ(formas().size(), 2u);

  // A shape that cannot be drawn is skipped; the next good one goes out.
  pl::Cursor::mostrar(cursor(0, 0, {0, 0}));
  // These are ticks 13 to 18, so the undrawable cursor is met twice, at 15 and 18; the good one
  // then goes out at 21.
  ticks(6);
  EXPECT_EQ(formas().size(), 2u);
  pl::Cursor::mostrar(cursor(8, 8, {2, 2}));
  ticks(3);
  EXPECT_EQ(formas().size(), 3u);
  EXPECT_EQ(posiciones().size(), 1u);  // the pointer did not move
  EXPECT_EQ(vigia_->vueltas(), 22);

  // Started again: one timer, not two.
  enHiloPrincipal([this] { vigia_->iniciar(); });
  // The count goes on from 22 instead of starting over; a second timer would bring it to 28.
  ticks(3);
  EXPECT_EQ(vigia_->vueltas(), 25);
  enHiloPrincipal([this] { vigia_->detener(); });
  ticks(3);
  EXPECT_EQ(vigia_->vueltas(), 25);
}

TEST_F(VigiaDelPunteroPrueba, SinElMetodoDeClaseNoHayFormaPeroSiPosicion) {
  pl::Cursor::fijarMetodoPresente(false);
  enHiloPrincipal([this] { vigia_->iniciar(); });
  ticks(7);
  pl::PunteroDelSistema::mover({10, 10});
  ticks(3);
  EXPECT_TRUE(formas().empty());
  EXPECT_EQ(posiciones().size(), 2u);
}

TEST_F(VigiaDelPunteroPrueba, PosicionRelativaALaPantalla) {
  struct Paso {
    pl::Punto lugar;
    // Expected message, or absent when nothing is sent.
    std::optional<Mensaje::PosicionDelPuntero> esperado;
  };
  // The order of the steps matters, since a step is compared with the last position sent.
  // Fractions are held to 0…1 and the flag tells whether the pointer is on the screen: 756 / 1512
  // = 0.5, while 2000 and 2500 both end at 1 and so look the same. Going from -10,-10 to 0,0
  // changes just the flag, and that is enough to send.
  const Paso pasos[] = {
      {{756, 491}, Mensaje::PosicionDelPuntero{true, 0.5f, 0.5f}},
      {{756, 491}, std::nullopt},  // unchanged
      {{1512, 491}, Mensaje::PosicionDelPuntero{true, 1, 0.5f}},    // the right edge is on the screen
      {{756, 982}, Mensaje::PosicionDelPuntero{true, 0.5f, 1}},     // so is the bottom one
      {{2000, 491}, Mensaje::PosicionDelPuntero{false, 1, 0.5f}},   // another display: held at the edge
      {{2500, 491}, std::nullopt},                                  // the edge point did not move
      {{2500, 245.5}, Mensaje::PosicionDelPuntero{false, 1, 0.25f}},
      {{-10, -10}, Mensaje::PosicionDelPuntero{false, 0, 0}},
      {{0, 0}, Mensaje::PosicionDelPuntero{true, 0, 0}},
  };
  for (const auto& p : pasos) {
    SCOPED_TRACE(testing::Message() << p.lugar.x << "," << p.lugar.y);
    // This empties the recorder, not the watcher's memory of what it sent, so an unchanged step
    // must leave it empty.
    grabadora_.vaciar();
    pl::PunteroDelSistema::mover(p.lugar);
    enHiloPrincipal([this] { vigia_->revisarPosicion(pantallaIntegrada); });
    const auto enviadas = posiciones();
    if (!p.esperado) {
      EXPECT_TRUE(enviadas.empty());
    } else {
      ASSERT_EQ(enviadas.size(), 1u);
      EXPECT_EQ(enviadas[0], *p.esperado);
    }
  }
  // A frame without area sends nothing.
  grabadora_.vaciar();
  pl::PunteroDelSistema::mover({5, 5});
  enHiloPrincipal([this] { vigia_->revisarPosicion({0, 0, 0, 982}); });
  EXPECT_TRUE(posiciones().empty());
}

TEST_F(VigiaDelPunteroPrueba, ElSaludoHaceMandarTodoOtraVez) {
  enHiloPrincipal([this] { vigia_->iniciar(); });
  ticks(4);
  ASSERT_EQ(formas().size(), 1u);
  ASSERT_EQ(posiciones().size(), 1u);
  enHiloPrincipal([this] { vigia_->olvidarLoEnviado(); });
  // Forgetting what was sent leaves the tick count alone, so the shape keeps its rhythm: ticks 4
  // and 5 do not look at it and tick 6 does.
  EXPECT_EQ(vigia_->vueltas(), 4);
  ticks(1);  // tick 4: the position at once
  EXPECT_EQ(posiciones().size(), 2u);
  EXPECT_EQ(formas().size(), 1u);
  ticks(2);  // the shape within three ticks (tick 6)
  EXPECT_EQ(formas().size(), 2u);
  EXPECT_EQ(formas()[0], formas()[1]);
  EXPECT_EQ(posiciones()[0], posiciones()[1]);
  ticks(6);
  EXPECT_EQ(grabadora_.cantidad(), 4u);
}

TEST_F(VigiaDelPunteroPrueba, SinCapturaNoHaceNadaYOtraPantallaValeDesdeLaVueltaSiguiente) {
  fijarPantalla(std::nullopt);
  enHiloPrincipal([this] { vigia_->iniciar(); });
  ticks(5);
  EXPECT_EQ(grabadora_.cantidad(), 0u);
  // Ticks without a screen are not counted. The first one with a screen is thus tick 0 and sends
  // the shape together with the position.
  EXPECT_EQ(vigia_->vueltas(), 0);

  pl::PunteroDelSistema::mover({1512 + 100, 50});
  fijarPantalla(VigiaDelPuntero::Pantalla{pantallaIntegrada, 2});
  ticks(1);
  ASSERT_EQ(posiciones().size(), 1u);
  EXPECT_EQ(posiciones()[0], (Mensaje::PosicionDelPuntero{false, 1, static_cast<float>(50.0 / 982)}));
  EXPECT_EQ(formas().size(), 1u);

  // An extra screen to the right becomes the active one.
  fijarPantalla(VigiaDelPuntero::Pantalla{{1512, 0, 400, 200}, 1});
  ticks(1);
  ASSERT_EQ(posiciones().size(), 2u);
  // The pointer has not moved; the new screen alone changes the result: (1612 - 1512) / 400 = 0.25
  // and 50 / 200 = 0.25.
  EXPECT_EQ(posiciones()[1], (Mensaje::PosicionDelPuntero{true, 0.25f, 0.25f}));
  ticks(2);  // tick 3: its factor makes another shape
  ASSERT_EQ(formas().size(), 2u);
  EXPECT_EQ(formas()[1].escala, 1);
}

}  // namespace
