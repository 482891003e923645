/*
 * Exercises UUID text, a file handle and URL components through their public calls. The handle
 * tests work on real files in a temporary folder and share static state, namely the count of open
 * handles and the planned failures, so they run on a fixture that resets it around each test. The
 * UUID and URL tests keep nothing between them. The handle calls report failures in the returned
 * value, which is why expectations compare error() with a std::errc.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Plataforma/Fundacion/ComponentesDeURL.h"
#include "Plataforma/Fundacion/ManijaDeArchivo.h"
#include "Plataforma/Fundacion/Uuid.h"
#include "comun/CarpetaTemporal.h"

namespace fs = std::filesystem;
namespace pl = zv::plataforma;
using Operacion = pl::ManijaDeArchivo::Operacion;

namespace {

TEST(Uuid, TextoYLectura) {
  // A repeated value would leave the set with fewer than 100 entries.
  std::set<pl::Uuid> vistos;
  for (int i = 0; i < 100; ++i) {
    const auto u = pl::Uuid::aleatorio();
    EXPECT_EQ(u.bytes[6] >> 4, 4);       // version 4
    EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);  // RFC 4122 variant
    EXPECT_EQ(pl::Uuid::desdeTexto(u.texto()), u);
    vistos.insert(u);
  }
  EXPECT_EQ(vistos.size(), 100u);

  const auto u = pl::Uuid::desdeTexto("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9");
  ASSERT_TRUE(u);
  // Lower case is accepted but texto() writes upper case, so text can change on a round trip while
  // the value stays equal.
  EXPECT_EQ(u->texto(), "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
  // Each text breaks the form in one way: no hyphens, braces, a trailing space, a digit short, a
  // letter beyond f, nothing at all.
  for (const std::string malo : {"0a1b2c3d4e5f40718293a4b5c6d7e8f9", "{0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9}",
                                 "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9 ", "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f",
                                 "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8fg", ""}) {
    EXPECT_FALSE(pl::Uuid::desdeTexto(malo)) << malo;
  }
  // The explicit length keeps the NUL after the 36 characters; without it the string would end
  // there and be valid.
  EXPECT_FALSE(pl::Uuid::desdeTexto(std::string("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9\0", 37)));
}

// The first reset shields a test from what an earlier one left, and the second keeps failures
// planned here from later tests. Members are destroyed after the destructor body, so the folder
// still exists during that reset.
class ManijaDeArchivoPrueba : public ::testing::Test {
 protected:
  ManijaDeArchivoPrueba() { pl::ManijaDeArchivo::reiniciar(); }
  ~ManijaDeArchivoPrueba() override { pl::ManijaDeArchivo::reiniciar(); }
  zv::pruebas::CarpetaTemporal carpeta;
};

TEST_F(ManijaDeArchivoPrueba, CrearEscribirYLeer) {
  const auto ruta = carpeta.ruta() / "a.bin";
  {
    auto m = pl::ManijaDeArchivo::crearNuevo(ruta);
    ASSERT_TRUE(m);
    EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 1);
    const std::vector<std::uint8_t> datos(100000, 0x5A);
    EXPECT_TRUE(m->escribir(datos));
    EXPECT_TRUE(m->cerrar());
    EXPECT_TRUE(m->cerrar());  // once closed, nothing more to do
    EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
    // A closed handle must refuse the write itself, since the system may already have given its
    // descriptor number to another file.
    EXPECT_EQ(m->escribir(datos).error(), std::errc::bad_file_descriptor);
  }
  // Never over what is there, nor through a link.
  EXPECT_EQ(pl::ManijaDeArchivo::crearNuevo(ruta).error(), std::errc::file_exists);
  // The link's target does not exist, so an open that followed the link would create it and
  // succeed.
  fs::create_symlink(carpeta.ruta() / "destino", carpeta.ruta() / "enlace");
  EXPECT_EQ(pl::ManijaDeArchivo::crearNuevo(carpeta.ruta() / "enlace").error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(carpeta.ruta() / "destino"));
  EXPECT_EQ(pl::ManijaDeArchivo::crearNuevo(carpeta.ruta() / "no" / "hay").error(),
            std::errc::no_such_file_or_directory);

  auto l = pl::ManijaDeArchivo::abrirParaLeer(ruta);
  ASSERT_TRUE(l);
  // A read returns at most what was asked and moves on: of 100000 bytes come 60000, then the
  // remaining 40000, then an empty result, which means the end and is no error.
  EXPECT_EQ(l->leer(60000)->size(), 60000u);
  EXPECT_EQ(l->leer(60000)->size(), 40000u);
  EXPECT_TRUE(l->leer(60000)->empty());
  EXPECT_EQ(pl::ManijaDeArchivo::abrirParaLeer(carpeta.ruta() / "no-existe").error(),
            std::errc::no_such_file_or_directory);
  // A folder opens without complaint and fails at the first read, so a successful open does not
  // prove that the path is a regular file.
  auto d = pl::ManijaDeArchivo::abrirParaLeer(carpeta.ruta());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->leer(10).error(), std::errc::is_a_directory);
}

TEST_F(ManijaDeArchivoPrueba, UnaTuberiaEnLugarDeUnArchivoNoBloquea) {
  const auto ruta = carpeta.ruta() / "tuberia";
  // A plain blocking open of a FIFO for reading waits for a writer, and the test would hang here.
  ASSERT_EQ(::mkfifo(ruta.c_str(), 0600), 0);
  auto l = pl::ManijaDeArchivo::abrirParaLeer(ruta);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->leer(10)->empty());  // no writer: at its end at once
}

TEST_F(ManijaDeArchivoPrueba, FallosInyectados) {
  // The last argument is how many bytes may still be written before the failure. Each plan
  // concerns a file of its own, so they do not interfere.
  pl::ManijaDeArchivo::fallar(Operacion::escribir, "lleno", std::errc::no_space_on_device, 10);
  pl::ManijaDeArchivo::fallar(Operacion::abrir, "cerrado", std::errc::permission_denied);
  pl::ManijaDeArchivo::fallar(Operacion::leer, "ilegible", std::errc::io_error);
  pl::ManijaDeArchivo::fallar(Operacion::cerrar, "roto", std::errc::io_error);

  auto m = pl::ManijaDeArchivo::crearNuevo(carpeta.ruta() / "lleno");
  ASSERT_TRUE(m);
  const std::vector<std::uint8_t> seis(6, 1);
  // Six of the 10 bytes are used here. The next call writes the 4 that still fit and then fails,
  // so the file ends with 10 bytes, not 6 or 12.
  EXPECT_TRUE(m->escribir(seis));
  EXPECT_EQ(m->escribir(seis).error(), std::errc::no_space_on_device);  // what fits is written
  EXPECT_EQ(m->escribir(seis).error(), std::errc::no_space_on_device);
  EXPECT_TRUE(m->cerrar());
  EXPECT_EQ(fs::file_size(carpeta.ruta() / "lleno"), 10u);

  // A failure planned for opening also hits crearNuevo, and before anything is created on disk.
  EXPECT_EQ(pl::ManijaDeArchivo::crearNuevo(carpeta.ruta() / "cerrado").error(), std::errc::permission_denied);
  EXPECT_FALSE(fs::exists(carpeta.ruta() / "cerrado"));
  std::ofstream(carpeta.ruta() / "ilegible") << "x";
  EXPECT_EQ(pl::ManijaDeArchivo::abrirParaLeer(carpeta.ruta() / "ilegible")->leer(1).error(), std::errc::io_error);
  auto r = pl::ManijaDeArchivo::crearNuevo(carpeta.ruta() / "roto");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cerrar().error(), std::errc::io_error);
  // A handle whose closing failed no longer counts as open either.
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);

  pl::ManijaDeArchivo::fallar(Operacion::quitar, "fijo", std::errc::device_or_resource_busy);
  std::ofstream(carpeta.ruta() / "fijo") << "x";
  EXPECT_EQ(pl::ManijaDeArchivo::quitar(carpeta.ruta() / "fijo").error(), std::errc::device_or_resource_busy);
  EXPECT_TRUE(fs::exists(carpeta.ruta() / "fijo"));
  // Dropping the plans lets the same removal succeed.
  pl::ManijaDeArchivo::reiniciar();
  EXPECT_TRUE(pl::ManijaDeArchivo::quitar(carpeta.ruta() / "fijo"));
  EXPECT_FALSE(fs::exists(carpeta.ruta() / "fijo"));
  EXPECT_TRUE(pl::ManijaDeArchivo::quitar(carpeta.ruta() / "fijo"));  // already gone
}

TEST(ComponentesDeURL, PartesYElementos) {
  const auto c = pl::ComponentesDeURL::analizar("Vnc://usuario@[fe80::1]:5901/ruta?a=1&b&c=&d=x%2By+z&%zz=1#f");
  // A malformed escape does not parse at all.
  EXPECT_FALSE(c);
  const auto d = pl::ComponentesDeURL::analizar("Vnc://usuario@[fe80::1]:5901/ruta?a=1&b&c=&d=x%2By+z&e=%00x#f");
  ASSERT_TRUE(d);
  // The scheme keeps its capitals, the host loses its brackets and the port stays text.
  EXPECT_EQ(d->esquema, "Vnc");
  EXPECT_EQ(d->anfitrion, "fe80::1");
  EXPECT_EQ(d->puerto, "5901");
  // A name without "=" has no value, while "c=" has an empty one. "%2B" becomes a plus and a bare
  // plus stays a plus, not a space. "%00" gives a NUL, hence the explicit length of 2.
  const std::vector<pl::ElementoDeConsulta> esperados = {
      {"a", "1"}, {"b", std::nullopt}, {"c", ""}, {"d", "x+y+z"}, {"e", std::string("\0x", 2)}};
  EXPECT_EQ(d->elementosDeConsulta(), esperados);

  EXPECT_FALSE(pl::ComponentesDeURL::analizar("sin esquema"));
  ASSERT_TRUE(pl::ComponentesDeURL::analizar("sin-esquema"));
  EXPECT_FALSE(pl::ComponentesDeURL::analizar("sin-esquema")->esquema);
  // Without "?" there is no list at all; a bare "?" gives an empty one.
  EXPECT_FALSE(pl::ComponentesDeURL::analizar("h://x")->elementosDeConsulta());
  EXPECT_EQ(pl::ComponentesDeURL::analizar("h://x?")->elementosDeConsulta(), std::vector<pl::ElementoDeConsulta>{});

  pl::ComponentesDeURL nueva;
  nueva.esquema = "zvveltan";
  nueva.anfitrion = "agregar";
  nueva.fijarElementosDeConsulta({{"n", "a&b=c+d #%/?ñ"}, {"solo", std::nullopt}});
  // The plus is escaped too, for readers that take a bare one as a space. The ñ becomes its two
  // UTF-8 bytes, C3 and B1, and an element without a value gets no "=".
  EXPECT_EQ(nueva.url(), "zvveltan://agregar?n=a%26b%3Dc%2Bd%20%23%25%2F%3F%C3%B1&solo");
  EXPECT_EQ(pl::ComponentesDeURL::analizar(*nueva.url())->elementosDeConsulta(),
            (std::vector<pl::ElementoDeConsulta>{{"n", "a&b=c+d #%/?ñ"}, {"solo", std::nullopt}}));
}

}  // namespace
