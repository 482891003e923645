#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Anfitrion/App/Direcciones.h"
#include "Plataforma/Red/InterfacesDeRed.h"
#include "Plataforma/Registro/RegistroDelSistema.h"

namespace pl = zv::plataforma;
namespace Direcciones = zv::Direcciones;
using Entrada = pl::DireccionDeInterfaz;
using Familia = pl::DireccionDeInterfaz::Familia;

namespace {

Entrada v4(std::string interfaz, std::string ip, bool arriba = true, bool bucle = false) {
  Entrada e;
  e.interfaz = std::move(interfaz);
  e.familia = Familia::ipv4;
  e.arriba = arriba;
  e.bucle = bucle;
  e.direccion = std::move(ip);
  return e;
}
Entrada v6(std::string interfaz, std::string ip) {
  auto e = v4(std::move(interfaz), std::move(ip));
  e.familia = Familia::ipv6;
  return e;
}
Entrada enlace(std::string interfaz) {
  auto e = v4(std::move(interfaz), "");
  e.familia = Familia::enlace;
  e.tipoDeEnlace = 1;
  e.direccionDeEnlace = {2, 0, 0, 0, 0, 1};
  return e;
}

TEST(DireccionesPrueba, SoloIPv4EnUsoDeEnYUtunConLosTunelesAlFinal) {
  struct Caso {
    const char* nombre;
    std::vector<Entrada> entradas;
    std::vector<Direcciones::Direccion> esperadas;
  };
  const std::vector<Caso> casos = {
      {"abajo", {v4("en0", "192.168.1.20", false)}, {}},
      {"solo el bucle", {v4("lo0", "127.0.0.1", true, true), v4("en5", "127.0.0.2", true, true)}, {}},
      {"solo de enlace local", {v4("en0", "169.254.10.1")}, {}},
      {"de enlace local junto a una normal",
       {v4("en0", "169.254.10.1"), v4("en0", "192.168.1.20")},
       {{"en0", "192.168.1.20"}}},
      {"solo IPv6 y enlace", {enlace("en0"), v6("en0", "fe80::1")}, {}},
      {"nombres",
       {v4("en9", "10.0.0.9"), v4("enc0", "10.0.1.1"), v4("bridge0", "10.0.2.1"), v4("awdl0", "10.0.3.1"),
        v4("lo0", "10.0.4.1"), v4("utun3", "10.8.0.2"), v4("eth0", "192.0.2.2")},
       {{"en9", "10.0.0.9"}, {"enc0", "10.0.1.1"}, {"utun3", "10.8.0.2"}}},
      {"varias en una interfaz",
       {v4("en0", "192.168.1.20"), v4("en0", "192.168.1.21")},
       {{"en0", "192.168.1.20"}, {"en0", "192.168.1.21"}}},
      {"túneles al final, cada grupo en su orden",
       {v4("utun3", "10.8.0.2"), v4("en1", "10.0.0.1"), v4("utun0", "10.9.0.2"), v4("en0", "192.168.1.20")},
       {{"en1", "10.0.0.1"}, {"en0", "192.168.1.20"}, {"utun3", "10.8.0.2"}, {"utun0", "10.9.0.2"}}},
      {"ninguna", {}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(Direcciones::direccionesDe(c.entradas), c.esperadas);
  }
}

TEST(DireccionesPrueba, UnaListaIlegibleDaLaListaVaciaSinAnotarNada) {
  pl::SumideroDeRegistro registro;
  pl::InterfacesDeRed::fijarIlegible(true);
  const auto lista = Direcciones::direccionesActuales();
  pl::InterfacesDeRed::fijarIlegible(false);
  EXPECT_TRUE(lista.empty());
  EXPECT_TRUE(registro.lineas().empty());
}

TEST(DireccionesPrueba, DireccionConPuerto) {
  struct Caso {
    const char* ip;
    std::uint16_t puerto;
    const char* texto;
  };
  const Caso casos[] = {
      {"192.168.1.20", 47820, "192.168.1.20"},
      {"192.168.1.20", 50000, "192.168.1.20:50000"},
      {"fd00::20", 50000, "[fd00::20]:50000"},
      {"fd00::20", 47820, "fd00::20"},
  };
  for (const auto& c : casos) EXPECT_EQ(Direcciones::direccionConPuerto(c.ip, c.puerto), c.texto);
}

}  // namespace
