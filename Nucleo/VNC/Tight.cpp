// Tight rectangles: fill, JPEG and basic compression (copy, palette and
// gradient filters) over four zlib streams that the server resets at will;
// 3-byte TPIXELs (red, green, blue).
#include <algorithm>
#include <string>

#include "Nucleo/VNC/DecodificadorRFB.h"
#include "Nucleo/VNC/LectorInflado.h"
#include "Plataforma/Imagenes/JPEG.h"

namespace zv {

using plataforma::Asincrono;

namespace {

// Below this many bytes, pixel data comes without compression.
constexpr std::size_t minimoComprimido = 12;
// What zlib may give beyond the pixel data before the rectangle is refused.
constexpr std::uint64_t holguraInflada = 64 * 1024;
// The most a deflate stream can give a byte: a match of 258 bytes said in
// two bits. Bits already taken in before a rectangle's data can add a few
// more matches, which the slack above covers.
constexpr std::uint64_t inflacionMaxima = 1032;

std::uint32_t tpixel(const std::uint8_t* p) {
  return std::uint32_t{p[2]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]} << 16 | 0xFF000000u;
}

}  // namespace

Asincrono<std::uint32_t> DecodificadorRFB::longitudCompacta() {
  const std::uint8_t b0 = co_await lector_.leer8();
  std::uint32_t n = b0 & 0x7Fu;
  if (b0 & 0x80) {
    const std::uint8_t b1 = co_await lector_.leer8();
    n |= (b1 & 0x7Fu) << 7;
    if (b1 & 0x80) n |= std::uint32_t{co_await lector_.leer8()} << 14;
  }
  co_return n;
}

Asincrono<void> DecodificadorRFB::leerTight(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto) {
  const std::uint8_t control = co_await lector_.leer8();
  for (int i = 0; i < 4; ++i) {
    if (control & (1 << i)) tight_[static_cast<std::size_t>(i)].reset();
  }
  const unsigned tipo = control >> 4;
  if (tipo == 9) {
    co_await leerJPEG(x, y, ancho, alto);
    co_return;
  }
  if (tipo == 8) {
    const auto c = co_await lector_.leer(3);
    llenar(x, y, ancho, alto, tpixel(c.data()));
    co_return;
  }
  if (tipo >= 10) throw FallaVNC::protocolo("Tight " + std::to_string(tipo));

  // Basic compression.
  FormaTight forma;
  if (control & 0x40) {
    const std::uint8_t filtro = co_await lector_.leer8();
    if (filtro > 2) throw FallaVNC::protocolo("filtro Tight " + std::to_string(filtro));
    forma.filtro = static_cast<FiltroTight>(filtro);
  }
  const auto w = static_cast<std::size_t>(std::max<std::int64_t>(ancho, 0));
  if (forma.filtro == FiltroTight::paleta) {
    const std::size_t colores = std::size_t{co_await lector_.leer8()} + 1;
    const auto p = co_await lector_.leer(colores * 3);
    forma.paleta.resize(colores);
    for (std::size_t i = 0; i < colores; ++i) forma.paleta[i] = tpixel(p.data() + 3 * i);
    forma.bytesPorFila = colores == 2 ? (w + 7) / 8 : w;
  } else {
    forma.bytesPorFila = w * 3;
  }
  const auto filas = std::max<std::int64_t>(alto, 0);
  // Only the rows and columns inside the framebuffer are painted, and no
  // pixel that is seen depends on one that is not (the gradient predicts
  // from the left and from above): the rest of the data is only inflated.
  const auto filasVisibles = x < ancho_ ? std::clamp<std::int64_t>(alto_ - y, 0, filas) : 0;
  if (forma.filtro == FiltroTight::gradiente) {
    anteriorGradiente_.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(ancho_ - x, 0, ancho)) * 3, 0);
  }
  const auto tamano = static_cast<std::uint64_t>(forma.bytesPorFila) * static_cast<std::uint64_t>(filas);

  if (tamano < minimoComprimido) {
    const auto datos = co_await lector_.leer(static_cast<std::size_t>(tamano));
    pintarTight(forma, datos.data(), x, y, ancho, 0, filasVisibles);
    co_return;
  }
  const std::uint32_t comprimidos = co_await longitudCompacta();
  // Data that no zlib stream could make fill the rectangle fails before it
  // is read: inflating it all would only end in the same failure.
  if (tamano > comprimidos * inflacionMaxima + holguraInflada) throw FallaVNC::protocolo("Tight corto");
  auto& flujo = tight_[(control >> 4) & 3];
  if (!flujo) flujo = std::make_unique<Inflador>();
  // Streamed row by row: a rectangle of any size is decoded in bounded
  // memory, and zlib may not give more than the rows need.
  LectorInflado datos(lector_, *flujo, ventana_, comprimidos, tamano + holguraInflada);
  for (std::int64_t r = 0; r < filasVisibles;) {
    const auto disponibles = co_await datos.pedir(forma.bytesPorFila);
    if (disponibles.size() < forma.bytesPorFila) throw FallaVNC::protocolo("Tight corto");
    const auto cuantas =
        std::min<std::int64_t>(filasVisibles - r, static_cast<std::int64_t>(disponibles.size() / forma.bytesPorFila));
    pintarTight(forma, disponibles.data(), x, y, ancho, r, cuantas);
    datos.consumir(static_cast<std::size_t>(cuantas) * forma.bytesPorFila);
    r += cuantas;
  }
  // The rows below the framebuffer, then any bytes beyond the pixel data:
  // dropped, but the stream must take them.
  for (auto resto = static_cast<std::uint64_t>(filas - filasVisibles) * forma.bytesPorFila; resto > 0;) {
    const auto disponibles = co_await datos.pedir(1);
    if (disponibles.empty()) throw FallaVNC::protocolo("Tight corto");
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(disponibles.size(), resto));
    datos.consumir(n);
    resto -= n;
  }
  co_await datos.terminar();
}

void DecodificadorRFB::pintarTight(const FormaTight& forma, const std::uint8_t* datos, std::int64_t x, std::int64_t y,
                                   std::int64_t ancho, std::int64_t primera, std::int64_t filas) {
  const auto visibles = std::clamp<std::int64_t>(ancho_ - x, 0, ancho);
  if (visibles == 0) return;
  for (std::int64_t i = 0; i < filas; ++i) {
    const auto* origen = datos + static_cast<std::size_t>(i) * forma.bytesPorFila;
    if (forma.filtro == FiltroTight::gradiente) {
      // Each component is predicted from left + above - above-left,
      // clamped, and corrected by the data byte; the visible part of the
      // row is kept because the next one depends on it.
      auto* g = anteriorGradiente_.data();
      int arribaIzquierda[3] = {0, 0, 0};
      for (std::int64_t c = 0; c < visibles; ++c) {
        for (int k = 0; k < 3; ++k) {
          const auto j = static_cast<std::size_t>(c * 3 + k);
          const int arriba = g[j];
          const int izquierda = c > 0 ? g[j - 3] : 0;
          const int prediccion = std::clamp(izquierda + arriba - arribaIzquierda[k], 0, 255);
          arribaIzquierda[k] = arriba;
          g[j] = static_cast<std::uint8_t>(prediccion + origen[j]);
        }
      }
      origen = g;
    }
    auto* destino = fila(y + primera + i) + x;
    if (forma.filtro != FiltroTight::paleta) {
      for (std::int64_t c = 0; c < visibles; ++c) destino[c] = tpixel(origen + 3 * c);
    } else if (forma.paleta.size() == 2) {
      for (std::int64_t c = 0; c < visibles; ++c) destino[c] = forma.paleta[(origen[c / 8] >> (7 - c % 8)) & 1];
    } else {
      const std::size_t ultimo = forma.paleta.size() - 1;
      for (std::int64_t c = 0; c < visibles; ++c) destino[c] = forma.paleta[std::min<std::size_t>(origen[c], ultimo)];
    }
  }
}

Asincrono<void> DecodificadorRFB::leerJPEG(std::int64_t x, std::int64_t y, std::int64_t ancho, std::int64_t alto) {
  const std::uint32_t largo = co_await longitudCompacta();
  const auto datos = co_await lector_.leer(largo);
  ++jpegs_;
  if (ancho <= 0 || alto <= 0 || x + ancho > ancho_ || y + alto > alto_) co_return;
  // A picture of the rectangle's size is decoded straight into the
  // framebuffer; one of another size is scaled into the rectangle. That one
  // takes memory of its own, so it may have no more pixels than its place
  // (or than a small tile): a header that claims more is dropped before
  // anything is decoded.
  auto* destino = reinterpret_cast<std::uint8_t*>(fila(y) + x);
  plataforma::dibujarJPEG(datos, destino, static_cast<std::uint32_t>(ancho), static_cast<std::uint32_t>(alto),
                          static_cast<std::size_t>(ancho_) * 4, std::max<std::uint64_t>(ancho * alto, 64 * 64));
}

}  // namespace zv
