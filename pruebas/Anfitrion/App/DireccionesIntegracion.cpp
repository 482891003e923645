#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Anfitrion/App/Direcciones.h"
#include "Anfitrion/Sesion/DireccionesMAC.h"
#include "Plataforma/IOKit/RegistroIO.h"
#include "Plataforma/Red/InterfacesDeRed.h"
#include "comun/EspacioDeRed.h"

// The machine's real interface list, read inside a private network
// namespace whose links carry a Mac's names: a tap "en0", a tun "utun3" and
// a veth pair "en1"/"en10". Nothing reaches the machine's own network.

namespace pruebas = zv::pruebas;
namespace red = zv::pruebas::RedPrivada;
namespace Direcciones = zv::Direcciones;
using zv::Bytes;

namespace {

// The hardware address of a link as `ip` shows it.
Bytes direccionFisica(const std::string& interfaz) {
  std::istringstream salida(pruebas::salidaDe("ip -o link show dev '" + interfaz + "'"));
  std::string palabra;
  while (salida >> palabra) {
    if (palabra != "link/ether") continue;
    salida >> palabra;
    Bytes b;
    unsigned x;
    for (std::size_t i = 0; i < palabra.size(); i += 3) {
      std::sscanf(palabra.c_str() + i, "%2x", &x);
      b.push_back(static_cast<std::uint8_t>(x));
    }
    return b;
  }
  return {};
}

TEST(DireccionesIntegracion, ListaDeLasInterfacesConNombresDeMac) {
  if (!pruebas::dentroDelEspacio()) return pruebas::correrEnEspacio({.programas = {"ip"}});
  zv::plataforma::InterfacesDeRed::usarLasDelSistema();
  // utun3 first, so the system lists it before en0.
  ASSERT_TRUE(red::crearTunTap("utun3", "tun"));
  ASSERT_TRUE(red::crearTunTap("en0", "tap"));
  ASSERT_TRUE(red::crearParVeth("en1", "en10"));
  ASSERT_TRUE(red::agregarDireccion("utun3", "10.8.0.2/24"));
  ASSERT_TRUE(red::agregarDireccion("en0", "169.254.7.7/16"));
  ASSERT_TRUE(red::agregarDireccion("en0", "192.168.1.20/24"));
  ASSERT_TRUE(red::agregarDireccion("en1", "192.168.2.5/24"));  // left down
  ASSERT_TRUE(red::subir("utun3"));
  ASSERT_TRUE(red::subir("en0"));
  ASSERT_TRUE(red::subirLoopback());

  EXPECT_EQ(Direcciones::direccionesActuales(),
            (std::vector<Direcciones::Direccion>{{"en0", "192.168.1.20"}, {"utun3", "10.8.0.2"}}));
}

TEST(DireccionesIntegracion, DireccionesFisicasDeLasInterfacesEnUso) {
  if (!pruebas::dentroDelEspacio()) return pruebas::correrEnEspacio({.programas = {"ip"}});
  zv::plataforma::InterfacesDeRed::usarLasDelSistema();
  ASSERT_TRUE(red::crearParVeth("en10", "en1"));  // en10 comes first in the system's order
  ASSERT_TRUE(red::crearTunTap("en0", "tap"));
  ASSERT_TRUE(red::crearTunTap("utun3", "tun"));
  ASSERT_TRUE(red::crearParVeth("en2", "en3"));  // no address: not in use
  for (const auto& [interfaz, direccion] : std::vector<std::pair<std::string, std::string>>{
           {"en10", "192.168.3.5/24"}, {"en1", "192.168.2.5/24"}, {"utun3", "10.8.0.2/24"}}) {
    ASSERT_TRUE(red::agregarDireccion(interfaz, direccion));
  }
  for (const char* interfaz : {"en10", "en1", "en0", "utun3", "en2", "en3"}) ASSERT_TRUE(red::subir(interfaz));

  const auto direcciones = Direcciones::direccionesMAC();
  const std::vector<Bytes> esperadas = {direccionFisica("en0"), direccionFisica("en1"), direccionFisica("en10")};
  for (const auto& d : esperadas) ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(direcciones, esperadas);
  EXPECT_EQ(zv::plataforma::RegistroIO::objetosRetenidos(), 0u);
}

}  // namespace
