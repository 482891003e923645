/*
 * Picks the addresses to show for connecting: the system's interface entries are reduced to usable
 * IPv4 ones on "en" and "utun" interfaces, with tunnels last, and a port is appended only when it
 * is not the default.
 */
#include "Anfitrion/App/Direcciones.h"

#include <algorithm>

#include "Nucleo/Red/Canal.h"

namespace zv::Direcciones {

namespace pl = plataforma;

namespace {

bool esTunel(const Direccion& d) { return d.interfaz.starts_with("utun"); }

}  // namespace

std::vector<Direccion> direccionesDe(const std::vector<pl::DireccionDeInterfaz>& entradas) {
  std::vector<Direccion> lista;
  for (const auto& e : entradas) {
    if (e.familia != pl::DireccionDeInterfaz::Familia::ipv4 || !e.arriba || e.bucle) continue;
    if (!e.interfaz.starts_with("en") && !e.interfaz.starts_with("utun")) continue;
    // Self-assigned link-local addresses reach no one.
    if (e.direccion.empty() || e.direccion.starts_with("169.254.")) continue;
    lista.push_back({e.interfaz, e.direccion});
  }
  // The sort is stable, so each group keeps the system's order: utun3, en0, en1 becomes en0, en1,
  // utun3.
  std::stable_sort(lista.begin(), lista.end(),
                   [](const Direccion& a, const Direccion& b) { return !esTunel(a) && esTunel(b); });
  return lista;
}

std::vector<Direccion> direccionesActuales() {
  const auto entradas = pl::InterfacesDeRed::listar();
  if (!entradas) return {};
  return direccionesDe(*entradas);
}

std::string direccionConPuerto(std::string_view ip, std::uint16_t puerto) {
  if (puerto == puertoDePresentacion) return std::string(ip);
  const auto numero = std::to_string(puerto);
  // A colon means IPv6, which needs brackets to keep its own colons apart from the port's.
  if (ip.find(':') != std::string_view::npos) return "[" + std::string(ip) + "]:" + numero;
  return std::string(ip) + ":" + numero;
}

}  // namespace zv::Direcciones
