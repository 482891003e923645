/*
 * Checks how the host turns a list of network interface entries into the addresses it shows, and
 * how it writes one with a port. The selection rules are tried on hand-made entries passed
 * straight to direccionesDe. The tests of direccionesActuales instead go through InterfacesDeRed,
 * whose simulated list they replace or make unreadable first. That list is state outside the test,
 * so it has to be set before the read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Anfitrion/App/Direcciones.h"
#include "Plataforma/Red/InterfacesDeRed.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/InterfacesDePrueba.h"

namespace pl = zv::plataforma;
namespace Direcciones = zv::Direcciones;
using Entrada = pl::DireccionDeInterfaz;

namespace {

TEST(DireccionesPrueba, SoloIPv4EnUsoDeEnYUtunConLosTunelesAlFinal) {
  using namespace zv::pruebas::interfaces;
  struct Caso {
    const char* nombre;
    std::vector<Entrada> entradas;
    std::vector<Direcciones::Direccion> esperadas;
  };
  // The fourth argument of v4 marks a loopback: en5 is dropped in spite of its name. Names count
  // by their beginning, so enc0 passes as "en" while eth0 does not. Tunnels move behind the rest
  // without sorting by number: utun3 stays ahead of utun0 because it came first.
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
    // Compares whole vectors, so a wrong order fails as much as a missing address.
    EXPECT_EQ(Direcciones::direccionesDe(c.entradas), c.esperadas);
  }
}

// Whatever network the machine running the tests has, a test reads the
// simulated one: the loopback alone at its start, then what it gives.
TEST(DireccionesPrueba, LasPruebasLeenLaMaquinaSimulada) {
  using namespace zv::pruebas::interfaces;
  auto bucle6 = v6("lo0", "::1");
  // Set by hand, as the v6 call passes no loopback mark and the comparison below would fail
  // without it.
  bucle6.bucle = true;
  EXPECT_EQ(pl::InterfacesDeRed::listar(), (std::vector<Entrada>{v4("lo0", "127.0.0.1", true, true), bucle6}));
  EXPECT_TRUE(Direcciones::direccionesActuales().empty());

  pl::InterfacesDeRed::fijar({v4("utun3", "10.8.0.2"), enlace("en0"), v4("en0", "192.168.1.20")});
  EXPECT_EQ(Direcciones::direccionesActuales(),
            (std::vector<Direcciones::Direccion>{{"en0", "192.168.1.20"}, {"utun3", "10.8.0.2"}}));
}

TEST(DireccionesPrueba, UnaListaIlegibleDaLaListaVaciaSinAnotarNada) {
  pl::SumideroDeRegistro registro;
  pl::InterfacesDeRed::fijarIlegible(true);
  const auto lista = Direcciones::direccionesActuales();
  // Made readable again before the checks, so later reads are not affected.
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
  // Port 47820 is left out, any other here follows a colon. IPv6 gets brackets only then, to part
  // its own colons from the port's.
  const Caso casos[] = {
      {"192.168.1.20", 47820, "192.168.1.20"},
      {"192.168.1.20", 50000, "192.168.1.20:50000"},
      {"fd00::20", 50000, "[fd00::20]:50000"},
      {"fd00::20", 47820, "fd00::20"},
  };
  for (const auto& c : casos) EXPECT_EQ(Direcciones::direccionConPuerto(c.ip, c.puerto), c.texto);
}

}  // namespace
