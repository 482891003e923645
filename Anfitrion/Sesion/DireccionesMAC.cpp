/*
 * Turns the current addresses into a set of interface names, then walks the Ethernet services of
 * the I/O registry and keeps those whose BSD name is in the set. The hardware address is read from
 * the service's parent, and both objects are released within the loop.
 */
#include "Anfitrion/Sesion/DireccionesMAC.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "Plataforma/IOKit/RegistroIO.h"

namespace zv::Direcciones {

namespace pl = plataforma;

std::vector<Bytes> direccionesMAC() { return direccionesMAC(direccionesActuales()); }

std::vector<Bytes> direccionesMAC(const std::vector<Direccion>& actuales) {
  // Seeded with en0, so that interface qualifies even without an IPv4 address; being a set, it
  // also merges an interface that is listed with several addresses.
  std::set<std::string, std::less<>> nombres{"en0"};
  for (const auto& d : actuales)
    if (!d.interfaz.starts_with("utun") && !d.ip.starts_with("169.254.")) nombres.insert(d.interfaz);

  std::vector<pl::ObjetoIO> servicios;
  if (pl::RegistroIO::serviciosQueCoinciden(pl::claseDeInterfazEthernet, servicios) != pl::retornosIO::exito)
    return {};

  std::vector<std::pair<std::string, Bytes>> halladas;
  for (const auto servicio : servicios) {
    const auto nombre = pl::RegistroIO::propiedad(servicio, pl::claveDeNombreBSD);
    const auto* texto = nombre ? std::get_if<std::string>(&*nombre) : nullptr;
    pl::ObjetoIO padre = pl::ningunObjetoIO;
    if (texto && nombres.contains(*texto) &&
        pl::RegistroIO::padre(servicio, pl::planoDeServicios, padre) == pl::retornosIO::exito) {
      const auto direccion = pl::RegistroIO::propiedad(padre, pl::claveDeDireccionMAC);
      const auto* bytes = direccion ? std::get_if<std::vector<std::uint8_t>>(&*direccion) : nullptr;
      // A property of another type or length is left out of the result.
      if (bytes && bytes->size() == 6) halladas.emplace_back(*texto, *bytes);
      pl::RegistroIO::liberar(padre);
    }
    pl::RegistroIO::liberar(servicio);
  }

  std::stable_sort(halladas.begin(), halladas.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Bytes> resultado;
  for (auto& [_, bytes] : halladas) resultado.push_back(std::move(bytes));
  return resultado;
}

}  // namespace zv::Direcciones
