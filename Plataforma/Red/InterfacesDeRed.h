#pragma once
// The machine's interface addresses (getifaddrs), one entry per address as
// the system lists them. Thread-safe.
//
// The program reads the system's list. Tests read a simulated machine's
// instead, so that no test depends on the network of the machine it runs
// on: reiniciar() puts that machine in place, and a test gives it the
// entries it needs; the tests of the system's list ask for it. Either list
// can be made unreadable, as when the system call fails.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::plataforma {

using DireccionIPv4 = std::array<std::uint8_t, 4>;

// "10.0.0.255".
std::string textoDe(const DireccionIPv4& d);

struct DireccionDeInterfaz {
  enum class Familia { ipv4, ipv6, enlace, otra };

  std::string interfaz;  // "en0", "lo"
  Familia familia = Familia::otra;
  bool arriba = false;    // IFF_UP
  bool difusion = false;  // IFF_BROADCAST
  bool bucle = false;     // IFF_LOOPBACK
  // The numeric address ("10.0.0.5", "fe80::1"); empty for other families.
  std::string direccion;
  // IPv4 only: the address itself and the broadcast address, when there is one.
  std::optional<DireccionIPv4> ipv4;
  std::optional<DireccionIPv4> direccionDeDifusion;
  // Link-layer entries only: the hardware type (ARPHRD_ETHER is 1) and the
  // hardware address, as long as the link's own.
  std::uint16_t tipoDeEnlace = 0;
  std::vector<std::uint8_t> direccionDeEnlace;

  bool operator==(const DireccionDeInterfaz&) const = default;
};

class InterfacesDeRed {
 public:
  // Every entry, in the system's order; absent when the list cannot be read.
  static std::optional<std::vector<DireccionDeInterfaz>> listar();

  // --- The simulated machine -------------------------------------------
  // The default machine from now on: the loopback alone ("lo0", 127.0.0.1
  // and ::1), readable.
  static void reiniciar();
  // The simulated machine's entries from now on, in this order.
  static void fijar(std::vector<DireccionDeInterfaz> entradas);
  // The system's list from now on, as the program reads it.
  static void usarLasDelSistema();
  // While true, listar() answers absent.
  static void fijarIlegible(bool ilegible);
};

}  // namespace zv::plataforma
