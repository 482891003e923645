/*
 * Scales an area of one packed 32-bit buffer to fill another of the same format. escalarPixeles
 * clips the area and finds its first pixel; BGRA then goes to libyuv in one call, while 'l10r' is
 * split into three 16-bit planes, scaled plane by plane and packed again.
 */
#include "Plataforma/Video/EscaladoDePixeles.h"

#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <vector>

#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {
namespace {

// 'l10r' has no scaler of its own: each 10-bit component goes through the
// 16-bit plane scaler and is packed again.
void escalarL10r(const std::uint8_t* origen, std::size_t filaO, int anchoO, int altoO, BuferDePixeles& destino) {
  // The temporary planes have no row padding, so their stride equals the width in samples. Source
  // rows, by contrast, advance by `filaO` bytes, the stride of the whole buffer.
  const int anchoD = destino.ancho(), altoD = destino.alto();
  std::vector<std::uint16_t> planosO(std::size_t(anchoO) * altoO * 3), planosD(std::size_t(anchoD) * altoD * 3);
  std::uint16_t* o[3] = {planosO.data(), planosO.data() + std::size_t(anchoO) * altoO,
                         planosO.data() + 2 * std::size_t(anchoO) * altoO};
  std::uint16_t* d[3] = {planosD.data(), planosD.data() + std::size_t(anchoD) * altoD,
                         planosD.data() + 2 * std::size_t(anchoD) * altoD};
  // Component c starts at bit 10 * c, so c = 1 takes bits 10 to 19. The top two bits are not
  // carried over.
  for (int y = 0; y < altoO; ++y) {
    const auto* fila = reinterpret_cast<const std::uint32_t*>(origen + std::size_t(y) * filaO);
    for (int x = 0; x < anchoO; ++x)
      for (int c = 0; c < 3; ++c)
        o[c][std::size_t(y) * anchoO + x] = static_cast<std::uint16_t>((fila[x] >> (10 * c)) & 0x3FF);
  }
  for (int c = 0; c < 3; ++c)
    libyuv::ScalePlane_16(o[c], anchoO, anchoO, altoO, d[c], anchoD, anchoD, altoD, libyuv::kFilterBilinear);
  for (int y = 0; y < altoD; ++y) {
    auto* fila = reinterpret_cast<std::uint32_t*>(destino.direccion() + std::size_t(y) * destino.bytesPorFila());
    for (int x = 0; x < anchoD; ++x) {
      const std::size_t i = std::size_t(y) * anchoD + x;
      // Alpha is written as 3, fully opaque, whatever the source had. Bilinear results stay
      // between their inputs, so no component exceeds 1023 and spills into its neighbour.
      fila[x] = (3u << 30) | (std::uint32_t(d[2][i]) << 20) | (std::uint32_t(d[1][i]) << 10) | std::uint32_t(d[0][i]);
    }
  }
}

}  // namespace

bool escalarPixeles(const BuferDePixeles& origen, std::int32_t x, std::int32_t y, std::int32_t ancho, std::int32_t alto,
                    BuferDePixeles& destino) {
  const auto formato = origen.formato();
  if (formato != destino.formato() || (formato != formatoDePixel::bgra && formato != formatoDePixel::l10r))
    return false;
  // With x = -10 and ancho = 100 in a wide buffer, x0 is 0 and x1 is 90. The sums are 64-bit so
  // they cannot overflow, and the lower bound x0 turns a negative width into an empty area.
  const std::int32_t x0 = std::clamp(x, 0, origen.ancho()), y0 = std::clamp(y, 0, origen.alto());
  const std::int32_t x1 = std::clamp<std::int64_t>(std::int64_t(x) + ancho, x0, origen.ancho());
  const std::int32_t y1 = std::clamp<std::int64_t>(std::int64_t(y) + alto, y0, origen.alto());
  if (x1 <= x0 || y1 <= y0) return false;
  // Both formats take 4 bytes per pixel.
  const std::uint8_t* inicio = origen.direccion() + std::size_t(y0) * origen.bytesPorFila() + std::size_t(x0) * 4;
  if (formato == formatoDePixel::l10r) {
    escalarL10r(inicio, origen.bytesPorFila(), x1 - x0, y1 - y0, destino);
    return true;
  }
  return libyuv::ARGBScale(inicio, static_cast<int>(origen.bytesPorFila()), x1 - x0, y1 - y0, destino.direccion(),
                           static_cast<int>(destino.bytesPorFila()), destino.ancho(), destino.alto(),
                           libyuv::kFilterBilinear) == 0;
}

}  // namespace zv::plataforma
