#pragma once
// What the tests against real servers check the same way on each: the
// encodings asked for one at a time, the size of a pointer's PNG, a JPEG
// picture close to the true screen, and text that a program on the display
// reads back.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pruebas/Nucleo/VNC/ClienteDePrueba.h"
#include "pruebas/Nucleo/VNC/EscenarioX.h"

namespace zv::pruebas {

inline constexpr std::int32_t raw = 0, copyRect = 1, hextile = 5, tight = 7, zrle = 16, jpeg8 = -24, cursor = -239,
                              tamano = -223;

struct Codificacion {
  std::string nombre;
  std::vector<std::int32_t> pedidas;
  std::int32_t esperada;  // must be among those the server used
};

// Each lossless encoding alone, with the pointer's shape and new sizes.
inline const std::vector<Codificacion>& sinPerdidas() {
  static const std::vector<Codificacion> c = {
      {"Raw", {raw, cursor, tamano}, raw},
      {"Hextile", {hextile, cursor, tamano}, hextile},
      {"ZRLE", {zrle, cursor, tamano}, zrle},
      {"Tight", {tight, cursor, tamano}, tight},
  };
  return c;
}

// The size of a PNG from its header.
inline std::pair<int, int> tamanoDePNG(const std::vector<std::uint8_t>& png) {
  if (png.size() < 24) return {0, 0};
  return {static_cast<int>(entero32(png, 16)), static_cast<int>(entero32(png, 20))};
}

// The pointer's shape arrives: a PNG of a pointer's size with its hot spot
// inside.
inline void comprobarPuntero(ClienteDePrueba& c) {
  const auto p = c.esperarEvento<ConexionVNC::Evento::Puntero>([](const auto& p) { return !p.png.empty(); });
  ASSERT_TRUE(p) << "no llegó la forma del puntero";
  const auto [w, h] = tamanoDePNG(p->png);
  EXPECT_EQ(std::vector<std::uint8_t>(p->png.begin(), p->png.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  EXPECT_TRUE(w > 0 && w <= 64 && h > 0 && h <= 64) << w << " × " << h;
  EXPECT_TRUE(p->puntoX >= 0 && p->puntoX < w && p->puntoY >= 0 && p->puntoY < h) << p->puntoX << ", " << p->puntoY;
}

// The first frame of a connection asked for Tight with JPEG: JPEG
// rectangles came, and the picture is close to the true screen (the corner
// where the server's pointer is left out).
inline void compararConJPEG(EscenarioX& e, ClienteDePrueba& c) {
  const auto primero = c.esperarCuadro([](const auto&) { return true; });
  ASSERT_TRUE(primero);
  EXPECT_GT(primero->jpegs, 0) << "ningún rectángulo JPEG";
  const auto verdad = volcarPantalla(e.pantalla(), e.carpeta());
  ASSERT_TRUE(verdad);
  const auto d = comparar(c.primero()->imagen, *verdad, 0, 0, 760, 560);
  EXPECT_TRUE(d.mismoTamano);
  EXPECT_GT(d.pixeles, 0u) << "igual sin pérdidas: no es JPEG";
  EXPECT_LE(d.maxima, 64) << d;
  EXPECT_LE(d.media, 3.0) << d;
}

// Polls a reading (of the display's clipboard...) until it meets `bien`;
// the last reading.
inline std::string esperarLectura(const std::function<std::optional<std::string>()>& leer,
                                  const std::function<bool(const std::string&)>& bien,
                                  std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  std::string ultimo;
  while (std::chrono::steady_clock::now() < fin) {
    if (auto t = leer()) ultimo = *t;
    if (bien(ultimo)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ultimo;
}
inline std::string esperarLectura(const std::function<std::optional<std::string>()>& leer,
                                  const std::string& esperado) {
  return esperarLectura(leer, [&](const std::string& t) { return t == esperado; });
}

}  // namespace zv::pruebas
