/*
 * Tests a keychain kept as one file under the home folder, with items found by service and
 * account. The fixture moves the home to a temporary folder, so what one test stores is not seen
 * by the next. The tests go from plain use to trouble, and keep three cases apart: a failed write
 * leaves the store untouched, a damaged store is set aside and replaced on writing, and a store
 * that cannot be read is reported and left where it is.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Llavero/ElementosDelLlavero.h"
#include "comun/CarpetaTemporal.h"

namespace pl = zv::plataforma;
using pl::ElementosDelLlavero;
using pl::EstadoDelLlavero;

namespace {

std::vector<std::uint8_t> b(const std::string& s) { return {s.begin(), s.end()}; }

class ElementosDelLlaveroPrueba : public ::testing::Test {
 protected:
  void SetUp() override { pl::Carpetas::fijarHogar(hogar_.ruta()); }
  void TearDown() override {
    // The injected failures are static and stay on until cleared, so they are cleared here even
    // when a test stopped early.
    ElementosDelLlavero::fijarFalloDeEscritura(std::nullopt);
    ElementosDelLlavero::fijarFalloDeLectura(false);
    pl::Carpetas::restablecerHogar();
  }
  // Turns each status other than exito into nullopt; tests that care which error came back call
  // copiarCoincidente themselves.
  std::optional<std::string> leer(const pl::ConsultaDelLlavero& c) {
    std::vector<std::uint8_t> datos;
    if (ElementosDelLlavero::copiarCoincidente(c, datos) != EstadoDelLlavero::exito) return std::nullopt;
    return std::string(datos.begin(), datos.end());
  }
  zv::pruebas::CarpetaTemporal hogar_;
};

TEST_F(ElementosDelLlaveroPrueba, GuardaLeeActualizaYBorraPorServicioYCuenta) {
  const pl::ConsultaDelLlavero a{"dev.quillomar.veltan", "codigo"};
  const pl::ConsultaDelLlavero otroServicio{"otro.servicio", "codigo"};
  // Updating or deleting never creates the item: both report it missing.
  EXPECT_EQ(ElementosDelLlavero::actualizar(a, {b("x"), {}}), EstadoDelLlavero::elementoNoEncontrado);
  EXPECT_EQ(ElementosDelLlavero::borrar(a), EstadoDelLlavero::elementoNoEncontrado);

  ASSERT_EQ(ElementosDelLlavero::agregar(a, {b("ABCD-EFGH"), pl::Accesibilidad::trasElPrimerDesbloqueo}),
            EstadoDelLlavero::exito);
  ASSERT_EQ(ElementosDelLlavero::agregar(otroServicio, {b("ajeno"), {}}), EstadoDelLlavero::exito);
  // Adding over an existing item is refused and must not change it, which the next read confirms.
  EXPECT_EQ(ElementosDelLlavero::agregar(a, {b("otro"), {}}), EstadoDelLlavero::elementoDuplicado);
  EXPECT_EQ(leer(a), "ABCD-EFGH");
  EXPECT_EQ(ElementosDelLlavero::accesibilidad(a), pl::Accesibilidad::trasElPrimerDesbloqueo);
  // Accessibility left empty when adding becomes cuandoEsteDesbloqueado; left empty when updating,
  // further down, it keeps the stored value.
  EXPECT_EQ(ElementosDelLlavero::accesibilidad(otroServicio), pl::Accesibilidad::cuandoEsteDesbloqueado);

  ASSERT_EQ(ElementosDelLlavero::actualizar(a, {b("JKMN-PQRS"), {}}), EstadoDelLlavero::exito);
  EXPECT_EQ(leer(a), "JKMN-PQRS");
  EXPECT_EQ(ElementosDelLlavero::accesibilidad(a), pl::Accesibilidad::trasElPrimerDesbloqueo);
  ASSERT_EQ(ElementosDelLlavero::borrar(a), EstadoDelLlavero::exito);
  EXPECT_FALSE(leer(a));
  // Same account under another service, so deleting by account alone would have removed this one
  // too.
  EXPECT_EQ(leer(otroServicio), "ajeno");

  // Arbitrary bytes survive, and the store is private to the user.
  const pl::ConsultaDelLlavero binario{"s", "binario"};
  // Zero, quote, backslash, newline and a lone 0xC3, which is not valid UTF-8: bytes that cannot
  // go into a JSON string as they are.
  const std::vector<std::uint8_t> raros = {0, 255, '"', '\\', '\n', 0xC3};
  ASSERT_EQ(ElementosDelLlavero::agregar(binario, {raros, {}}), EstadoDelLlavero::exito);
  std::vector<std::uint8_t> leidos;
  ASSERT_EQ(ElementosDelLlavero::copiarCoincidente(binario, leidos), EstadoDelLlavero::exito);
  EXPECT_EQ(leidos, raros);
  const auto archivo = *ElementosDelLlavero::archivo();
  EXPECT_EQ(archivo.parent_path(), hogar_.ruta() / "Library" / "Keychains");
  struct stat st {};
  ASSERT_EQ(::stat(archivo.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(archivo.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ElementosDelLlaveroPrueba, UnCambioFallidoDejaElAlmacenComoEstaba) {
  const pl::ConsultaDelLlavero a{"s", "a"};
  ASSERT_EQ(ElementosDelLlavero::agregar(a, {b("antes"), {}}), EstadoDelLlavero::exito);
  const auto contenido = pl::leerArchivo(*ElementosDelLlavero::archivo());
  // Stays set for the update and the delete below; reading is not affected, so the old value can
  // still be checked.
  ElementosDelLlavero::fijarFalloDeEscritura(EstadoDelLlavero::interaccionNoPermitida);
  EXPECT_EQ(ElementosDelLlavero::actualizar(a, {b("despues"), {}}), EstadoDelLlavero::interaccionNoPermitida);
  EXPECT_EQ(ElementosDelLlavero::borrar(a), EstadoDelLlavero::interaccionNoPermitida);
  EXPECT_EQ(leer(a), "antes");
  EXPECT_EQ(pl::leerArchivo(*ElementosDelLlavero::archivo()), contenido);
}

// The store's folder, but for the store and its lock.
std::vector<std::filesystem::path> copiasApartadas(const std::filesystem::path& archivo) {
  std::vector<std::filesystem::path> r;
  for (const auto& e : std::filesystem::directory_iterator(archivo.parent_path())) {
    if (e.path() != archivo && e.path().filename() != ".zv-llavero.lock") r.push_back(e.path());
  }
  // Directory iteration has no fixed order, so the result is sorted.
  std::sort(r.begin(), r.end());
  return r;
}

TEST_F(ElementosDelLlaveroPrueba, CadaAlmacenDanadoSeApartaConNombrePropioAlEscribir) {
  const auto archivo = *ElementosDelLlavero::archivo();
  // Nothing has been added yet, so the folder must be made by hand before a damaged store can be
  // written into it.
  std::filesystem::create_directories(archivo.parent_path());
  const pl::ConsultaDelLlavero a{"s", "a"};
  // The first is valid JSON with a number where the service name belongs, the second does not
  // parse; both must count as damage.
  const std::vector<std::string> danados = {"{\"elementos\": [{\"servicio\": 1}]}", "no es JSON"};
  for (const auto& danado : danados) {
    // Opening truncates, so the second round overwrites the good store left by the first and
    // damages it anew.
    std::ofstream(archivo) << danado;
    std::vector<std::uint8_t> datos;
    EXPECT_EQ(ElementosDelLlavero::copiarCoincidente(a, datos), EstadoDelLlavero::decodificacion);
    // The add succeeds on a damaged store because it starts a fresh one, while the read just
    // before reports the damage.
    EXPECT_EQ(ElementosDelLlavero::agregar(a, {b("nuevo"), {}}), EstadoDelLlavero::exito);
    EXPECT_EQ(leer(a), "nuevo");
  }
  // Both damaged stores are kept, each under a name of its own.
  const auto copias = copiasApartadas(archivo);
  ASSERT_EQ(copias.size(), 2u);
  std::vector<std::string> contenidos;
  for (const auto& c : copias) {
    EXPECT_TRUE(c.filename().string().starts_with("zv-llavero.json.danado-")) << c;
    contenidos.push_back(pl::leerArchivo(c).value_or("?"));
  }
  // The suffixes of the copies need not follow the order of damage, so contents are compared as
  // sorted lists.
  std::sort(contenidos.begin(), contenidos.end());
  auto esperados = danados;
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(contenidos, esperados);
}

TEST_F(ElementosDelLlaveroPrueba, UnAlmacenQueNoSePuedeLeerEsUnErrorYNoSeAparta) {
  const pl::ConsultaDelLlavero a{"s", "a"};
  ASSERT_EQ(ElementosDelLlavero::agregar(a, {b("guardado"), {}}), EstadoDelLlavero::exito);
  const auto archivo = *ElementosDelLlavero::archivo();
  const auto contenido = pl::leerArchivo(archivo);
  std::vector<std::uint8_t> datos;
  // Reading fails while the file is there, full of items.
  ElementosDelLlavero::fijarFalloDeLectura(true);
  EXPECT_EQ(ElementosDelLlavero::copiarCoincidente(a, datos), EstadoDelLlavero::entradaSalida);
  // Even a key that is not stored yet cannot be added: writing without having read the items would
  // lose them.
  EXPECT_EQ(ElementosDelLlavero::agregar({"s", "b"}, {b("otro"), {}}), EstadoDelLlavero::entradaSalida);
  EXPECT_EQ(ElementosDelLlavero::actualizar(a, {b("cambiado"), {}}), EstadoDelLlavero::entradaSalida);
  EXPECT_EQ(ElementosDelLlavero::borrar(a), EstadoDelLlavero::entradaSalida);
  ElementosDelLlavero::fijarFalloDeLectura(false);
  // Compared byte for byte once reading works again, to show that none of the four calls wrote.
  EXPECT_EQ(pl::leerArchivo(archivo), contenido);
  EXPECT_EQ(leer(a), "guardado");
  EXPECT_TRUE(copiasApartadas(archivo).empty());

  // Something that is no file at all in its place is not moved either.
  std::filesystem::remove(archivo);
  // A directory in the store's place makes reading fail for real, without the injected flag.
  std::filesystem::create_directory(archivo);
  EXPECT_EQ(ElementosDelLlavero::copiarCoincidente(a, datos), EstadoDelLlavero::entradaSalida);
  EXPECT_EQ(ElementosDelLlavero::agregar(a, {b("nuevo"), {}}), EstadoDelLlavero::entradaSalida);
  EXPECT_TRUE(std::filesystem::is_directory(archivo));
  EXPECT_TRUE(copiasApartadas(archivo).empty());
}

TEST_F(ElementosDelLlaveroPrueba, SinCarpetaPersonalNoHayLlavero) {
  pl::Carpetas::fijarHogar(std::nullopt);
  std::vector<std::uint8_t> datos;
  EXPECT_EQ(ElementosDelLlavero::copiarCoincidente({"s", "a"}, datos), EstadoDelLlavero::sinLlavero);
  EXPECT_EQ(ElementosDelLlavero::agregar({"s", "a"}, {b("x"), {}}), EstadoDelLlavero::sinLlavero);
}

}  // namespace
