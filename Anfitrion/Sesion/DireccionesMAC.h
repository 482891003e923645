#pragma once
// The hardware (MAC) addresses of the Mac's Ethernet-class interfaces in
// use, which the session's greeting sends so that a viewer can later wake
// the Mac with Wake-on-LAN. Reads the system afresh on each call, logs
// nothing; any thread.

#include <vector>

#include "Anfitrion/App/Direcciones.h"
#include "Nucleo/Protocolo/ErrorDeProtocolo.h"

namespace zv::Direcciones {

// The 6-byte addresses of "en0" and of every interface with a usable IPv4
// address (tunnels and link-local ones aside), sorted by interface name in
// byte order (en0, en1, en10, en2); possibly empty.
std::vector<Bytes> direccionesMAC();
// The same, starting from a given address list.
std::vector<Bytes> direccionesMAC(const std::vector<Direccion>& actuales);

}  // namespace zv::Direcciones
