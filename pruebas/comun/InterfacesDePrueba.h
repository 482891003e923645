#pragma once
// Entries of the simulated machine's interface list, as the system lists
// them (see Plataforma/Red/InterfacesDeRed.h). Every test starts on the
// default machine, which has the loopback alone (InterfacesDePrueba.cpp).

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Plataforma/Red/InterfacesDeRed.h"

namespace zv::pruebas::interfaces {

inline plataforma::DireccionDeInterfaz v4(std::string interfaz, std::string ip, bool arriba = true,
                                          bool bucle = false) {
  plataforma::DireccionDeInterfaz e;
  e.interfaz = std::move(interfaz);
  e.familia = plataforma::DireccionDeInterfaz::Familia::ipv4;
  e.arriba = arriba;
  e.bucle = bucle;
  plataforma::DireccionIPv4 bytes;
  if (::inet_pton(AF_INET, ip.c_str(), bytes.data()) == 1) e.ipv4 = bytes;
  e.direccion = std::move(ip);
  return e;
}

inline plataforma::DireccionDeInterfaz v6(std::string interfaz, std::string ip) {
  auto e = v4(std::move(interfaz), std::move(ip));
  e.familia = plataforma::DireccionDeInterfaz::Familia::ipv6;
  return e;
}

// The link-layer entry of an Ethernet-type link.
inline plataforma::DireccionDeInterfaz enlace(std::string interfaz,
                                              std::vector<std::uint8_t> direccion = {2, 0, 0, 0, 0, 1}) {
  auto e = v4(std::move(interfaz), "");
  e.familia = plataforma::DireccionDeInterfaz::Familia::enlace;
  e.tipoDeEnlace = 1;
  e.direccionDeEnlace = std::move(direccion);
  return e;
}

}  // namespace zv::pruebas::interfaces
