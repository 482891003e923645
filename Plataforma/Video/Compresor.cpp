#include "Plataforma/Video/Compresor.h"

#include <algorithm>
#include <cmath>

namespace zv::plataforma {

std::unique_ptr<Compresor> abrirCompresorX264(const AjustesDelCompresor& ajustes);
std::unique_ptr<Compresor> abrirCompresorX265(const AjustesDelCompresor& ajustes);

std::int64_t AjustesDelCompresor::intervaloEfectivo() const {
  std::int64_t r = intervaloDeClave;
  if (duracionEntreClaves > 0) {
    const double porDuracion = std::ceil(duracionEntreClaves * cuadrosEfectivos());
    const auto d = porDuracion > 1e9 ? std::int64_t{1000000000} : static_cast<std::int64_t>(porDuracion);
    r = r > 0 ? std::min(r, d) : d;
  }
  // Both libraries keep the interval in an int.
  return std::clamp<std::int64_t>(r, 0, 1 << 30);
}

std::unique_ptr<Compresor> Compresor::abrir(const AjustesDelCompresor& ajustes) {
  if (ajustes.ancho < 1 || ajustes.alto < 1) return nullptr;
  return ajustes.tipo == TipoDeCodec::h264 ? abrirCompresorX264(ajustes) : abrirCompresorX265(ajustes);
}

}  // namespace zv::plataforma
