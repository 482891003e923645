#pragma once
// Where a viewer can reach this Mac: the IPv4 addresses of its wired,
// wireless ("en…") and VPN tunnel ("utun…") interfaces, tunnels last; and
// an address written with the listening port. Reads the system afresh on
// each call, logs nothing; any thread.
//
// The hardware addresses that go with them (direccionesMAC) are the
// session's, in Anfitrion/Sesion/DireccionesMAC.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Plataforma/Red/InterfacesDeRed.h"

namespace zv::Direcciones {

struct Direccion {
  std::string interfaz;  // the BSD name: en0, utun4, …
  std::string ip;        // dotted IPv4; a list view tells rows apart by it
  bool operator==(const Direccion&) const = default;
};

// The current addresses; empty when the system's list cannot be read.
std::vector<Direccion> direccionesActuales();
// The same over a given list of interface entries, in the system's order.
std::vector<Direccion> direccionesDe(const std::vector<plataforma::DireccionDeInterfaz>& entradas);

// `ip` as a viewer types it with `puerto`: bare on the default port
// (47820), else "ip:puerto", or "[ip]:puerto" for an address with colons.
std::string direccionConPuerto(std::string_view ip, std::uint16_t puerto);

}  // namespace zv::Direcciones
