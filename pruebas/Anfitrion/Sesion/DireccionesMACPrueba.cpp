/*
 * Tests which hardware addresses are reported for the interfaces in use, given a simulated IOKit
 * registry and a list of current IPv4 addresses. An address is reported when its interface is well
 * formed in the registry and either is en0 or has an IPv4 that counts. Each case fills a fresh
 * registry, compares the ordered result and checks that no registry object stays retained.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Anfitrion/Sesion/DireccionesMAC.h"
#include "Plataforma/IOKit/RegistroIO.h"
#include "Plataforma/Registro/RegistroDelSistema.h"

namespace pl = zv::plataforma;
namespace Direcciones = zv::Direcciones;
using zv::Bytes;

namespace {

// mac(10) gives five bytes of 0x02 and then 0x0A. A length other than 6 makes a malformed address;
// it must be at least 1, since back() needs an element.
Bytes mac(std::uint8_t ultimo, std::size_t largo = 6) {
  Bytes b(largo, 0x02);
  b.back() = ultimo;
  return b;
}

// An Ethernet interface as the registry shows it.
pl::ServicioSimulado ethernet(std::string nombre, Bytes direccion) {
  // The name sits on the service itself and the address on its parent, so a lookup has to read
  // both.
  return {std::string(pl::claseDeInterfazEthernet),
          {{std::string(pl::claveDeNombreBSD), std::move(nombre)}},
          pl::PropiedadesIO{{std::string(pl::claveDeDireccionMAC), std::move(direccion)}}};
}

class DireccionesMACPrueba : public ::testing::Test {
 protected:
  void SetUp() override { reiniciar(); }
  void TearDown() override { reiniciar(); }
  static void reiniciar() {
    pl::RegistroIO::reiniciar();
    pl::RegistroIO::fijarEnlacesDeLaMaquina(false);
  }
  pl::SumideroDeRegistro registro_;
};

TEST_F(DireccionesMACPrueba, InterfacesEnUsoOrdenadasPorNombre) {
  struct Caso {
    const char* nombre;
    std::vector<pl::ServicioSimulado> registro;
    std::vector<Direcciones::Direccion> actuales;
    std::vector<Bytes> esperadas;
  };
  // From here on, each variant breaks one thing: no name, a number as name, no parent, the address
  // as text instead of bytes, or another class.
  auto sinNombre = ethernet("en5", mac(5));
  sinNombre.propiedades.clear();
  auto nombreNumerico = ethernet("en6", mac(6));
  nombreNumerico.propiedades[std::string(pl::claveDeNombreBSD)] = std::int64_t{6};
  auto sinPadre = ethernet("en7", mac(7));
  sinPadre.padre.reset();
  auto direccionDeTexto = ethernet("en8", mac(8));
  (*direccionDeTexto.padre)[std::string(pl::claveDeDireccionMAC)] = std::string("02:02:02:02:02:08");
  auto otraClase = ethernet("en9", mac(9));
  otraClase.clase = "IOWirelessInterface";

  // Names sort as text, so en10 comes before en2 because '1' is less than '2'. In that same row
  // en0 has no IPv4 and is still reported. The malformed row gives every interface an IPv4, so
  // only its registry entry can rule it out; the lengths 5 and 8 fail there too, leaving en4.
  const std::vector<Caso> casos = {
      {"solo en0 por Wi-Fi", {ethernet("en0", mac(0)), ethernet("en1", mac(1))}, {{"en0", "192.168.1.20"}}, {mac(0)}},
      {"sin ninguna IPv4, en0 igual", {ethernet("en1", mac(1)), ethernet("en0", mac(0))}, {}, {mac(0)}},
      {"un túnel y una de enlace local no cuentan",
       {ethernet("en0", mac(0)), ethernet("en1", mac(1)), ethernet("utun3", mac(3))},
       {{"utun3", "10.8.0.2"}, {"en1", "169.254.3.4"}},
       {mac(0)}},
      {"en1 y en0: en0 primero",
       {ethernet("en1", mac(1)), ethernet("en0", mac(0))},
       {{"en1", "10.0.0.2"}, {"en0", "192.168.1.20"}},
       {mac(0), mac(1)}},
      {"en10 antes que en2",
       {ethernet("en2", mac(2)), ethernet("en10", mac(10)), ethernet("en0", mac(0))},
       {{"en2", "10.0.2.1"}, {"en10", "10.0.10.1"}},
       {mac(0), mac(10), mac(2)}},
      {"las mal formadas se saltan, las demás quedan",
       {ethernet("en1", mac(1, 5)), ethernet("en2", mac(2, 8)), sinNombre, nombreNumerico, sinPadre,
        direccionDeTexto, otraClase, ethernet("en4", mac(4))},
       {{"en1", "10.0.0.1"}, {"en2", "10.0.0.2"}, {"en4", "10.0.0.4"}, {"en5", "10.0.0.5"},
        {"en6", "10.0.0.6"}, {"en7", "10.0.0.7"}, {"en8", "10.0.0.8"}, {"en9", "10.0.0.9"}},
       {mac(4)}},
      {"sin en0 en el registro", {ethernet("en1", mac(1))}, {}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    reiniciar();
    for (const auto& s : c.registro) pl::RegistroIO::agregar(s);
    EXPECT_EQ(Direcciones::direccionesMAC(c.actuales), c.esperadas);
    EXPECT_EQ(pl::RegistroIO::objetosRetenidos(), 0u);
  }
  // Skipping a malformed interface is silent.
  EXPECT_TRUE(registro_.lineas().empty());
}

TEST_F(DireccionesMACPrueba, UnaBusquedaFallidaNoDaNinguna) {
  pl::RegistroIO::agregar(ethernet("en0", mac(0)));
  pl::RegistroIO::fijarFalloAlBuscar(pl::retornosIO::error);
  // en0 is registered and has an IPv4, so only the failed search can explain the empty result.
  EXPECT_TRUE(Direcciones::direccionesMAC({{"en0", "192.168.1.20"}}).empty());
  EXPECT_EQ(pl::RegistroIO::objetosRetenidos(), 0u);
  EXPECT_TRUE(registro_.lineas().empty());
}

}  // namespace
