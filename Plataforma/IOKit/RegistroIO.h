#pragma once
// The I/O Registry as the host reads its network interfaces: services that
// match a class (IOServiceGetMatchingServices on the default main port with
// IOServiceMatching), a property of an entry (IORegistryEntryCreateCFProperty),
// an entry's parent in a plane (IORegistryEntryGetParentEntry), and the
// release of each object handed out (IOObjectRelease). Thread-safe.
//
// The class "IOEthernetInterface" is the machine's own: every link whose
// link-layer address is of hardware type Ethernet (getifaddrs, through
// InterfacesDeRed) is a service named by its "BSD Name", whose parent in
// the "IOService" plane, its controller, holds the "IOMACAddress". So a
// veth or tap link is one, a tun or the loopback is not.
//
// Tests can hide the machine's links, add simulated services of any shape
// (without a name, with a name that is not a string, without a parent, with
// an address of any length), make the match fail, and count the objects
// still held.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Plataforma/IOKit/RetornoIO.h"

namespace zv::plataforma {

// A property value: a CFString, a CFData or a CFNumber.
using PropiedadIO = std::variant<std::string, std::vector<std::uint8_t>, std::int64_t>;
using PropiedadesIO = std::map<std::string, PropiedadIO, std::less<>>;

inline constexpr std::string_view claseDeInterfazEthernet = "IOEthernetInterface";
inline constexpr std::string_view claveDeNombreBSD = "BSD Name";
inline constexpr std::string_view claveDeDireccionMAC = "IOMACAddress";
inline constexpr std::string_view planoDeServicios = "IOService";  // kIOServicePlane

// A service a test adds.
struct ServicioSimulado {
  std::string clase{claseDeInterfazEthernet};
  PropiedadesIO propiedades;
  // Absent: the service has no parent.
  std::optional<PropiedadesIO> padre;
};

class RegistroIO {
 public:
  // The matching services, each retained, in registry order (the machine's
  // links in the system's order, then the simulated ones as added); the
  // caller releases each. On failure `servicios` is left empty.
  static RetornoIO serviciosQueCoinciden(std::string_view clase, std::vector<ObjetoIO>& servicios);
  // A copy of the property, or absent when the entry has none (or is not a
  // live object).
  static std::optional<PropiedadIO> propiedad(ObjetoIO entrada, std::string_view clave);
  // The parent in `plano`, retained; kIOReturnNotFound without one.
  static RetornoIO padre(ObjetoIO entrada, std::string_view plano, ObjetoIO& padre);
  static RetornoIO liberar(ObjetoIO objeto);

  // --- The simulated machine -------------------------------------------
  // The machine's links shown, no simulated services, no failure.
  static void reiniciar();
  static void fijarEnlacesDeLaMaquina(bool visibles);
  static void agregar(ServicioSimulado servicio);
  // Matching answers `codigo` from now on (exito clears).
  static void fijarFalloAlBuscar(RetornoIO codigo);
  // Objects handed out and not yet released.
  static std::size_t objetosRetenidos();
};

}  // namespace zv::plataforma
