/*
 * Works out display sizes: pixels to points at a desktop scale, and whether macOS takes the
 * result. Scales are percentages held to 100 to 400, and a retina display has two pixels per point
 * on each side. The fit test chains the pixel rounding, the conversion to points and the
 * acceptance limits; the search for a fitting scale repeats that test over the listed steps. A
 * separate path enlarges a size in points until it meets the limits.
 */
#include "Nucleo/Protocolo/PantallaDelAnfitrion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zv::PantallaDelAnfitrion {
namespace {

constexpr std::int64_t escalaMinima = 100;
constexpr std::int64_t escalaMaxima = 400;
constexpr std::int64_t ladoMinimoEnPixeles = 488;
constexpr std::int64_t anchoLogicoMinimo = 320;
constexpr std::int64_t altoLogicoMinimo = 240;
constexpr std::int64_t ladoCortoAceptado = 488;
constexpr std::int64_t ladoCortoAceptadoRetina = 540;
constexpr std::int64_t ladoLargoAceptado = 800;

// One side in points at a scale already limited to 100 to 400.
std::int64_t ladoLogico(std::int64_t pixeles, std::int64_t minimo, std::int64_t escala, std::int64_t factor) {
  // At 100 neither the even rounding nor the minimum applies.
  if (escala == escalaMinima) return pixeles / factor;
  // 128-bit so that no caller's side can overflow the product.
  const auto v = static_cast<std::int64_t>(static_cast<__int128>(pixeles) * 100 / (escala * factor));
  // Clearing the low bit rounds down to even: 1000 pixels at 150 on retina give 333, then 332.
  const std::int64_t par = v & ~std::int64_t{1};
  return par < minimo ? minimo : par;
}

Tamano tamanoLogico(std::int64_t ancho, std::int64_t alto, bool retina, std::int64_t escala) {
  const std::int64_t factor = retina ? 2 : 1;
  return {ladoLogico(ancho, anchoLogicoMinimo, escala, factor), ladoLogico(alto, altoLogicoMinimo, escala, factor)};
}

// The negated comparisons also catch NaN, which ends at the maximum.
std::int64_t enteroDesde(double v) {
  // Clamped: converting a double outside the 64-bit range is undefined.
  if (!(v < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  if (!(v > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::int64_t normalizar(std::int64_t escalaDelEscritorio) {
  return std::clamp(escalaDelEscritorio, escalaMinima, escalaMaxima);
}

Tamano pixeles(std::int64_t ancho, std::int64_t alto) {
  // The minimum is even too, so the result always is: 1081 gives 1080, while 300, zero or a
  // negative side gives 488.
  auto lado = [](std::int64_t v) { return std::max(v & ~std::int64_t{1}, ladoMinimoEnPixeles); };
  return {lado(ancho), lado(alto)};
}

Tamano puntos(std::int64_t ancho, std::int64_t alto, bool retina, std::int64_t escalaDelEscritorio) {
  return tamanoLogico(ancho, alto, retina, normalizar(escalaDelEscritorio));
}

bool macOSAcepta(std::int64_t ancho, std::int64_t alto, bool retina) {
  // Comparing the short and long sides makes the answer the same for portrait and landscape.
  const std::int64_t corto = std::min(ancho, alto);
  const std::int64_t largo = std::max(ancho, alto);
  return corto >= (retina ? ladoCortoAceptadoRetina : ladoCortoAceptado) && largo >= ladoLargoAceptado;
}

bool cabe(std::int64_t escalaDelEscritorio, std::int64_t ancho, std::int64_t alto, bool retina) {
  // A scale of 100 or less counts as fitting without a look at the size, which gives
  // escalaQueCabe() a fallback.
  if (escalaDelEscritorio <= escalaMinima) return true;
  const Tamano p = pixeles(ancho, alto);
  // Without retina, 1920x1080 at 200 gives 960x540 and fits; at 225 it gives 852x480, whose short
  // side is under 488.
  const Tamano enPuntos = tamanoLogico(p.ancho, p.alto, retina, std::min(escalaDelEscritorio, escalaMaxima));
  return macOSAcepta(enPuntos.ancho, enPuntos.alto, retina);
}

std::int64_t escalaQueCabe(std::int64_t escalaDelEscritorio, std::int64_t ancho, std::int64_t alto, bool retina) {
  if (escalaDelEscritorio <= escalaMinima) return escalaMinima;
  const std::int64_t s = std::min(escalaDelEscritorio, escalaMaxima);
  if (cabe(s, ancho, alto, retina)) return s;
  std::int64_t mejor = escalaMinima;
  for (std::int64_t paso : escalas) {
    // Only steps below `s` matter, as `s` itself has just failed. Keeping the maximum makes the
    // order of `escalas` irrelevant.
    if (paso < s && cabe(paso, ancho, alto, retina)) mejor = std::max(mejor, paso);
  }
  return mejor;
}

Tamano puntosQueAcepta(std::int64_t ancho, std::int64_t alto, bool retina) {
  // Sides of zero or less go back unchanged, which also keeps zero out of the divisions below.
  if (ancho <= 0 || alto <= 0 || macOSAcepta(ancho, alto, retina)) return {ancho, alto};
  const std::int64_t corto = std::min(ancho, alto);
  const std::int64_t largo = std::max(ancho, alto);
  const std::int64_t cortoPedido = retina ? ladoCortoAceptadoRetina : ladoCortoAceptado;
  // One factor for both sides keeps the proportions, and the larger need wins. Without retina,
  // 640x400 needs 1.25 for the long side and 1.22 for the short one, so it becomes 800x500.
  const double k = std::max({static_cast<double>(cortoPedido) / static_cast<double>(corto),
                             static_cast<double>(ladoLargoAceptado) / static_cast<double>(largo), 1.0});
  // Rounding up keeps a fractional product from landing below the limit it was scaled to reach.
  return {enteroDesde(std::ceil(static_cast<double>(ancho) * k)),
          enteroDesde(std::ceil(k * static_cast<double>(alto)))};
}

}  // namespace zv::PantallaDelAnfitrion
