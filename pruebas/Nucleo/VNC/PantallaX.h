#pragma once
// The true screen of an X server under test, and the X tools that change
// it: programs run to their end with their output read, XWD pictures
// written (a test picture to show with xwud) and read back (the screen as
// xwd dumps it), and pixel comparisons.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pruebas/Nucleo/VNC/ServidoresVNC.h"
#include "pruebas/comun/Rectangulo.h"

namespace zv::pruebas {

// A picture as 32-bit pixels whose bytes are blue, green, red, unused.
struct Imagen {
  int ancho = 0, alto = 0;
  std::vector<std::uint32_t> bgrx;
  std::uint32_t en(int x, int y) const { return bgrx[static_cast<std::size_t>(y) * ancho + x] & 0xFFFFFF; }
};

struct Salida {
  int estado = -1;
  std::string texto;
};

// Runs a program on display `pantalla` to its end and reads its standard
// output; nothing when it cannot start or is still running after `limite`
// (it is then stopped).
inline std::optional<Salida> ejecutar(const std::vector<std::string>& argumentos, std::optional<int> pantalla,
                                      std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return std::nullopt;
  auto p = ProcesoDePrueba::lanzar(argumentos, OpcionesDePrueba::enPantalla(pantalla, tubo[1]));
  ::close(tubo[1]);
  Salida s;
  const auto fin = std::chrono::steady_clock::now() + limite;
  if (p) {
    for (;;) {
      const auto quedan = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      pollfd espera{tubo[0], POLLIN, 0};
      if (quedan.count() <= 0 || ::poll(&espera, 1, static_cast<int>(quedan.count())) <= 0) break;
      char b[4096];
      const auto n = ::read(tubo[0], b, sizeof b);
      if (n <= 0) break;
      s.texto.append(b, static_cast<std::size_t>(n));
    }
  }
  ::close(tubo[0]);
  if (!p) return std::nullopt;
  const auto quedan = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
  const auto estado = p->esperar(std::max(quedan, std::chrono::milliseconds(1)));
  if (!estado) return std::nullopt;
  s.estado = *estado;
  return s;
}

namespace detalleXWD {
inline void poner32(std::string& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b += static_cast<char>(v >> (8 * i));
}
inline std::uint32_t leer32(const std::string& b, std::size_t en) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(b[en + i]);
  return v;
}
}  // namespace detalleXWD

// A 24-bit TrueColor ZPixmap, as xwd writes one and xwud shows it; the
// window name is `nombre`.
inline bool escribirXWD(const std::filesystem::path& ruta, const Imagen& imagen, const std::string& nombre) {
  using detalleXWD::poner32;
  std::string b;
  const std::uint32_t cabecera = 100 + static_cast<std::uint32_t>(nombre.size()) + 1;
  const auto w = static_cast<std::uint32_t>(imagen.ancho), h = static_cast<std::uint32_t>(imagen.alto);
  for (std::uint32_t v : {cabecera, 7u,        2u,      24u,   w,  h,    0u, 0u, 32u, 0u, 32u, 32u, w * 4,
                          4u,       0xFF0000u, 0xFF00u, 0xFFu, 8u, 256u, 0u, w,  h,   0u, 0u,  0u}) {
    poner32(b, v);
  }
  b += nombre;
  b += '\0';
  for (auto p : imagen.bgrx) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(p >> (8 * i));
  }
  std::ofstream f(ruta, std::ios::binary);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

// A dump of a 24- or 32-bit TrueColor screen, least significant byte first.
inline std::optional<Imagen> leerXWD(const std::filesystem::path& ruta) {
  using detalleXWD::leer32;
  std::ifstream f(ruta, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 100) return std::nullopt;
  const auto cabecera = leer32(b, 0), formato = leer32(b, 8), ancho = leer32(b, 16), alto = leer32(b, 20);
  const auto orden = leer32(b, 28), bits = leer32(b, 44), porFila = leer32(b, 48), colores = leer32(b, 76);
  if (formato != 2 || orden != 0 || bits != 32 || ancho == 0 || ancho > 16384 || alto > 16384) return std::nullopt;
  const std::size_t inicio = cabecera + std::size_t{colores} * 12;
  if (porFila < ancho * 4 || b.size() < inicio + std::size_t{porFila} * alto) return std::nullopt;
  Imagen r{static_cast<int>(ancho), static_cast<int>(alto), {}};
  r.bgrx.resize(std::size_t{ancho} * alto);
  for (std::uint32_t y = 0; y < alto; ++y) {
    std::memcpy(r.bgrx.data() + std::size_t{y} * ancho, b.data() + inicio + std::size_t{y} * porFila,
                std::size_t{ancho} * 4);
  }
  return r;
}

// The whole screen of `pantalla` as the X server holds it.
inline std::optional<Imagen> volcarPantalla(int pantalla, const std::filesystem::path& carpeta) {
  const auto ruta = carpeta / ("pantalla-" + std::to_string(pantalla) + ".xwd");
  const auto s = ejecutar({"xwd", "-root", "-silent", "-out", ruta.string()}, pantalla);
  if (!s || s->estado != 0) return std::nullopt;
  return leerXWD(ruta);
}

// A picture that gives every encoding work: smooth gradients, noise (as a
// photo), flat blocks, thin lines, and two-colour text-like marks.
inline Imagen patron(int ancho, int alto, std::uint32_t semilla = 1) {
  Imagen p{ancho, alto, std::vector<std::uint32_t>(static_cast<std::size_t>(ancho) * alto)};
  std::uint32_t azar = semilla * 2654435761u;
  const auto siguiente = [&] {
    azar ^= azar << 13;
    azar ^= azar >> 17;
    azar ^= azar << 5;
    return azar;
  };
  static constexpr std::uint32_t bloques[] = {0xE53935, 0x43A047, 0x1E88E5, 0xFDD835,
                                              0x8E24AA, 0x00ACC1, 0xFFFFFF, 0x000000};
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      std::uint32_t c;
      const bool izquierda = x < ancho / 2, arriba = y < alto / 2;
      if (izquierda && arriba) {
        c = static_cast<std::uint32_t>((x * 255 / ancho) << 16 | (y * 255 / alto) << 8 | ((x + y) & 0xFF));
      } else if (arriba) {
        const auto n = siguiente();
        c = (n & 0xFFFFFF) ^ static_cast<std::uint32_t>(semilla * 0x10101);
      } else if (izquierda) {
        c = (x % 37 == 0 || y % 23 == 0) ? 0x202020
                                         : bloques[static_cast<std::size_t>((x / 32 + y / 32) + semilla) % 8];
      } else {
        const bool marca = ((x / 3) * 7 + (y / 5) * 13 + static_cast<int>(semilla)) % 11 < 3 || (x - y) % 29 == 0;
        c = marca ? 0x1A237E : 0xF5F5F5;
      }
      p.bgrx[static_cast<std::size_t>(y) * ancho + x] = c;
    }
  }
  return p;
}

struct Diferencia {
  std::size_t pixeles = 0;  // pixels with any channel different
  int maxima = 0;           // the largest difference of one channel
  double media = 0;         // the mean difference per channel
  bool mismoTamano = true;
};
inline std::ostream& operator<<(std::ostream& o, const Diferencia& d) {
  if (!d.mismoTamano) return o << "tamaños distintos";
  return o << d.pixeles << " píxeles distintos, máxima " << d.maxima << ", media " << d.media;
}

// Compares the rectangle (x, y, w, h) of two pictures, or all of them,
// leaving out the pixels in `fuera`.
inline Diferencia comparar(const Imagen& a, const Imagen& b, int x0 = 0, int y0 = 0, int w = -1, int h = -1,
                           Rectangulo fuera = {}) {
  Diferencia d;
  if (a.ancho != b.ancho || a.alto != b.alto) {
    d.mismoTamano = false;
    return d;
  }
  if (w < 0) w = a.ancho - x0;
  if (h < 0) h = a.alto - y0;
  double suma = 0;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      const auto p = a.en(x, y), q = b.en(x, y);
      if (p == q || fuera.contiene(x, y)) continue;
      ++d.pixeles;
      for (int c = 0; c < 24; c += 8) {
        const int dc = std::abs(static_cast<int>((p >> c) & 0xFF) - static_cast<int>((q >> c) & 0xFF));
        d.maxima = std::max(d.maxima, dc);
        suma += dc;
      }
    }
  }
  d.media = suma / (3.0 * std::max(1, w * h));
  return d;
}

}  // namespace zv::pruebas
