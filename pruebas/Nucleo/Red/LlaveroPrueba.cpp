/*
 * Exercises a store of one text per account from two sides: the tests write and read through the
 * public calls, then use the lower item layer underneath to plant foreign or damaged items and to
 * switch on read and write failures. The fixture points the home folder at a temporary one, so
 * each test starts with an empty store. That home and the failure switches are set through static
 * calls and would outlast a test, so teardown puts them back. The later tests check that a failed
 * operation neither loses stored text nor passes for a missing item.
 */
#include <gtest/gtest.h>

#include "Nucleo/Red/Llavero.h"
#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Llavero/ElementosDelLlavero.h"
#include "comun/CarpetaTemporal.h"

namespace pl = zv::plataforma;

namespace {

class LlaveroPrueba : public ::testing::Test {
 protected:
  void SetUp() override { pl::Carpetas::fijarHogar(hogar_.ruta()); }
  void TearDown() override {
    pl::ElementosDelLlavero::fijarFalloDeEscritura(std::nullopt);
    pl::ElementosDelLlavero::fijarFalloDeLectura(false);
    pl::Carpetas::restablecerHogar();
  }
  // Built before SetUp and destroyed after TearDown, so the folder exists for as long as the home
  // points at it.
  zv::pruebas::CarpetaTemporal hogar_;
};

TEST_F(LlaveroPrueba, GuardaReemplazaYBorraUnTextoPorCuenta) {
  const std::string cuenta = "codigo-de-emparejamiento";
  EXPECT_FALSE(zv::Llavero::leer(cuenta));
  ASSERT_TRUE(zv::Llavero::guardar("ABCD-EFGH", cuenta));
  EXPECT_EQ(zv::Llavero::leer(cuenta), "ABCD-EFGH");
  ASSERT_TRUE(zv::Llavero::guardar("JKMN-PQRS", cuenta));
  EXPECT_EQ(zv::Llavero::leer(cuenta), "JKMN-PQRS");
  // The item layer finds an item by the pair of service and account, so this also pins the service
  // name under which guardar files its texts.
  EXPECT_EQ(pl::ElementosDelLlavero::accesibilidad({"dev.quillomar.veltan", cuenta}),
            pl::Accesibilidad::trasElPrimerDesbloqueo);
  zv::Llavero::borrar(cuenta);
  EXPECT_FALSE(zv::Llavero::leer(cuenta));
  zv::Llavero::borrar(cuenta);  // nothing there: no complaint
}

TEST_F(LlaveroPrueba, NoTocaOtrosServiciosNiLeeLoQueNoEsUTF8) {
  // Same account name, other service: only the service half of the key keeps this item apart from
  // the ones handled below.
  ASSERT_EQ(pl::ElementosDelLlavero::agregar({"otro.servicio", "cuenta"}, {std::vector<std::uint8_t>{'x'}, {}}),
            pl::EstadoDelLlavero::exito);
  EXPECT_FALSE(zv::Llavero::leer("cuenta"));
  ASSERT_TRUE(zv::Llavero::guardar("propio", "cuenta"));
  zv::Llavero::borrar("cuenta");
  std::vector<std::uint8_t> datos;
  EXPECT_EQ(pl::ElementosDelLlavero::copiarCoincidente({"otro.servicio", "cuenta"}, datos),
            pl::EstadoDelLlavero::exito);
  EXPECT_EQ(datos, std::vector<std::uint8_t>{'x'});

  // 0xC3 opens a two-byte UTF-8 sequence and needs a second byte from 0x80 to 0xBF; 0x28 is
  // outside that range, so the item exists but is not text.
  ASSERT_EQ(
      pl::ElementosDelLlavero::agregar({"dev.quillomar.veltan", "rota"}, {std::vector<std::uint8_t>{0xC3, 0x28}, {}}),
      pl::EstadoDelLlavero::exito);
  EXPECT_FALSE(zv::Llavero::leer("rota"));
}

TEST_F(LlaveroPrueba, UnGuardadoFallidoDejaElTextoAnterior) {
  ASSERT_TRUE(zv::Llavero::guardar("ABCD-EFGH", "codigo"));
  // The failure stays on until TearDown, so it covers both a replacement and the first save of a
  // new account.
  pl::ElementosDelLlavero::fijarFalloDeEscritura(pl::EstadoDelLlavero::interaccionNoPermitida);
  EXPECT_FALSE(zv::Llavero::guardar("JKMN-PQRS", "codigo"));
  EXPECT_EQ(zv::Llavero::leer("codigo"), "ABCD-EFGH");
  EXPECT_FALSE(zv::Llavero::guardar("nuevo", "otra"));
  EXPECT_FALSE(zv::Llavero::leer("otra"));
}

TEST_F(LlaveroPrueba, UnAlmacenIlegibleHaceFallarElGuardadoSinPerderLoDemas) {
  ASSERT_TRUE(zv::Llavero::guardar("ABCD-EFGH", "codigo"));
  ASSERT_TRUE(zv::Llavero::guardar("de otro", "otra"));
  pl::ElementosDelLlavero::fijarFalloDeLectura(true);
  EXPECT_FALSE(zv::Llavero::leer("codigo"));
  // A save that went ahead without knowing the stored items could drop "otra", which is why both
  // accounts are read again once reading works.
  EXPECT_FALSE(zv::Llavero::guardar("JKMN-PQRS", "codigo"));
  pl::ElementosDelLlavero::fijarFalloDeLectura(false);
  EXPECT_EQ(zv::Llavero::leer("codigo"), "ABCD-EFGH");
  EXPECT_EQ(zv::Llavero::leer("otra"), "de otro");
}

// A failed read is told apart from a missing item, so that nothing stored
// is ever taken for absent and replaced.
TEST_F(LlaveroPrueba, LaLecturaConEstadoDistingueLoQueFaltaDeLoQueNoSePudoLeer) {
  using E = pl::EstadoDelLlavero;
  using Leido = std::expected<std::optional<std::string>, E>;
  // The outer value says that the read worked, the empty inner one that there is no such item; an
  // error would be the unexpected side instead.
  const Leido nada{std::optional<std::string>{}};
  EXPECT_EQ(zv::Llavero::leerConEstado("codigo"), nada);
  ASSERT_TRUE(zv::Llavero::guardar("ABCD-EFGH", "codigo"));
  EXPECT_EQ(zv::Llavero::leerConEstado("codigo"), Leido{std::optional<std::string>("ABCD-EFGH")});
  EXPECT_EQ(zv::Llavero::leerConEstado("otra"), nada);

  ASSERT_EQ(pl::ElementosDelLlavero::agregar({"dev.quillomar.veltan", "rota"}, {std::vector<std::uint8_t>{0xFF}, {}}),
            E::exito);
  EXPECT_EQ(zv::Llavero::leerConEstado("rota"), Leido(std::unexpect, E::decodificacion));

  pl::ElementosDelLlavero::fijarFalloDeLectura(true);
  EXPECT_EQ(zv::Llavero::leerConEstado("codigo"), Leido(std::unexpect, E::entradaSalida));
  // While the store cannot be read, an account that was never saved gives the error too, because
  // its absence cannot be known.
  EXPECT_EQ(zv::Llavero::leerConEstado("otra"), Leido(std::unexpect, E::entradaSalida));
  pl::ElementosDelLlavero::fijarFalloDeLectura(false);

  // A store that was read and does not parse.
  ASSERT_TRUE(pl::escribirAtomicamente(*pl::ElementosDelLlavero::archivo(), "{no es json"));
  // Damage to the whole store gives the same state as one undecodable item. This step comes last
  // because it overwrites everything saved above.
  EXPECT_EQ(zv::Llavero::leerConEstado("codigo"), Leido(std::unexpect, E::decodificacion));
}

}  // namespace
