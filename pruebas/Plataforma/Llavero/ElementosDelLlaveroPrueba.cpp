#include <gtest/gtest.h>
#include <sys/stat.h>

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
    ElementosDelLlavero::fijarFalloDeEscritura(std::nullopt);
    pl::Carpetas::restablecerHogar();
  }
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
  EXPECT_EQ(ElementosDelLlavero::actualizar(a, {b("x"), {}}), EstadoDelLlavero::elementoNoEncontrado);
  EXPECT_EQ(ElementosDelLlavero::borrar(a), EstadoDelLlavero::elementoNoEncontrado);

  ASSERT_EQ(ElementosDelLlavero::agregar(a, {b("ABCD-EFGH"), pl::Accesibilidad::trasElPrimerDesbloqueo}),
            EstadoDelLlavero::exito);
  ASSERT_EQ(ElementosDelLlavero::agregar(otroServicio, {b("ajeno"), {}}), EstadoDelLlavero::exito);
  EXPECT_EQ(ElementosDelLlavero::agregar(a, {b("otro"), {}}), EstadoDelLlavero::elementoDuplicado);
  EXPECT_EQ(leer(a), "ABCD-EFGH");
  EXPECT_EQ(ElementosDelLlavero::accesibilidad(a), pl::Accesibilidad::trasElPrimerDesbloqueo);
  EXPECT_EQ(ElementosDelLlavero::accesibilidad(otroServicio), pl::Accesibilidad::cuandoEsteDesbloqueado);

  ASSERT_EQ(ElementosDelLlavero::actualizar(a, {b("JKMN-PQRS"), {}}), EstadoDelLlavero::exito);
  EXPECT_EQ(leer(a), "JKMN-PQRS");
  EXPECT_EQ(ElementosDelLlavero::accesibilidad(a), pl::Accesibilidad::trasElPrimerDesbloqueo);
  ASSERT_EQ(ElementosDelLlavero::borrar(a), EstadoDelLlavero::exito);
  EXPECT_FALSE(leer(a));
  EXPECT_EQ(leer(otroServicio), "ajeno");

  // Arbitrary bytes survive, and the store is private to the user.
  const pl::ConsultaDelLlavero binario{"s", "binario"};
  const std::vector<std::uint8_t> raros = {0, 255, '"', '\\', '\n', 0xC3};
  ASSERT_EQ(ElementosDelLlavero::agregar(binario, {raros, {}}), EstadoDelLlavero::exito);
  std::vector<std::uint8_t> leidos;
  ASSERT_EQ(ElementosDelLlavero::copiarCoincidente(binario, leidos), EstadoDelLlavero::exito);
  EXPECT_EQ(leidos, raros);
  const auto archivo = *ElementosDelLlavero::archivo();
  EXPECT_EQ(archivo.parent_path(), hogar_.ruta() / "Library" / "Keychains");
  struct stat st {};
  ASSERT_EQ(::stat(archivo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(archivo.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ElementosDelLlaveroPrueba, UnCambioFallidoDejaElAlmacenComoEstaba) {
  const pl::ConsultaDelLlavero a{"s", "a"};
  ASSERT_EQ(ElementosDelLlavero::agregar(a, {b("antes"), {}}), EstadoDelLlavero::exito);
  const auto contenido = pl::leerArchivo(*ElementosDelLlavero::archivo());
  ElementosDelLlavero::fijarFalloDeEscritura(EstadoDelLlavero::interaccionNoPermitida);
  EXPECT_EQ(ElementosDelLlavero::actualizar(a, {b("despues"), {}}), EstadoDelLlavero::interaccionNoPermitida);
  EXPECT_EQ(ElementosDelLlavero::borrar(a), EstadoDelLlavero::interaccionNoPermitida);
  EXPECT_EQ(leer(a), "antes");
  EXPECT_EQ(pl::leerArchivo(*ElementosDelLlavero::archivo()), contenido);
}

TEST_F(ElementosDelLlaveroPrueba, UnAlmacenDanadoNoSeLeeYSeApartaAlEscribir) {
  const auto archivo = *ElementosDelLlavero::archivo();
  std::filesystem::create_directories(archivo.parent_path());
  std::ofstream(archivo) << "{\"elementos\": [{\"servicio\": 1}]}";
  const pl::ConsultaDelLlavero a{"s", "a"};
  std::vector<std::uint8_t> datos;
  EXPECT_EQ(ElementosDelLlavero::copiarCoincidente(a, datos), EstadoDelLlavero::decodificacion);
  ASSERT_EQ(ElementosDelLlavero::agregar(a, {b("nuevo"), {}}), EstadoDelLlavero::exito);
  EXPECT_EQ(leer(a), "nuevo");
  EXPECT_EQ(pl::leerArchivo(archivo.string() + ".danado"), "{\"elementos\": [{\"servicio\": 1}]}");
}

TEST_F(ElementosDelLlaveroPrueba, SinCarpetaPersonalNoHayLlavero) {
  pl::Carpetas::fijarHogar(std::nullopt);
  std::vector<std::uint8_t> datos;
  EXPECT_EQ(ElementosDelLlavero::copiarCoincidente({"s", "a"}, datos), EstadoDelLlavero::sinLlavero);
  EXPECT_EQ(ElementosDelLlavero::agregar({"s", "a"}, {b("x"), {}}), EstadoDelLlavero::sinLlavero);
}

}  // namespace
