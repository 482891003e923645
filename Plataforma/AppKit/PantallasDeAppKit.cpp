/*
 * Turns the list of active displays into screens, asking first for the count and then for the ids.
 */
#include "Plataforma/AppKit/PantallasDeAppKit.h"

#include "Plataforma/Pantallas/Pantallas.h"

namespace zv::plataforma {

std::vector<PantallaDeAppKit> pantallasDeAppKit() {
  std::uint32_t cantidad = 0;
  if (Pantallas::activas(0, nullptr, &cantidad) != errorCG::exito || cantidad == 0) return {};
  std::vector<IdDePantalla> ids(cantidad);
  if (Pantallas::activas(cantidad, ids.data(), &cantidad) != errorCG::exito) return {};
  // Drops unused slots when the second call reports fewer displays than the first.
  ids.resize(cantidad);
  std::vector<PantallaDeAppKit> pantallas;
  for (const auto id : ids) pantallas.push_back({id, Pantallas::limites(id)});
  return pantallas;
}

}  // namespace zv::plataforma
