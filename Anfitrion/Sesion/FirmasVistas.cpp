#include "Anfitrion/Sesion/FirmasVistas.h"

#include <algorithm>
#include <limits>

#include "Nucleo/Protocolo/Presentacion.h"

namespace zv {

std::int64_t FirmasVistas::olvidarVencidas(std::int64_t ahora) {
  // Older than this, a record fails the time check before its signature is
  // looked at.
  const std::int64_t limite = ahora < std::numeric_limits<std::int64_t>::min() + Presentacion::vigencia
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : ahora - Presentacion::vigencia;
  while (!porHora_.empty() && porHora_.begin()->first < limite) porHora_.erase(porHora_.begin());
  return limite;
}

bool FirmasVistas::primeraVez(std::int64_t hora, std::span<const std::uint8_t> firma, std::int64_t ahora) {
  if (firma.size() != std::tuple_size_v<Firma>) return false;
  if (hora < olvidarVencidas(ahora)) return false;

  Clave clave{hora, {}};
  std::ranges::copy(firma, clave.second.begin());
  if (porHora_.contains(clave)) return false;
  // Letting one go to make room would let it be taken again.
  if (porHora_.size() >= capacidad_) return false;
  porHora_.insert(std::move(clave));
  return true;
}

void FirmasVistas::recordar(std::int64_t hora, std::span<const std::uint8_t> firma, std::int64_t ahora) {
  if (firma.size() != std::tuple_size_v<Firma>) return;
  if (hora < olvidarVencidas(ahora)) return;
  Clave clave{hora, {}};
  std::ranges::copy(firma, clave.second.begin());
  porHora_.insert(std::move(clave));
}

}  // namespace zv
