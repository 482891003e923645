#include "Anfitrion/Sesion/FirmasVistas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <vector>

#include "Anfitrion/Sesion/MemoriaDeFirmas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CarpetaTemporal.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
namespace pl = plataforma;

std::vector<std::uint8_t> firma(std::uint8_t n) { return std::vector<std::uint8_t>(32, n); }

TEST(FirmasVistas, UnRegistroSeTomaUnaVezMientrasSuHoraPuedePasar) {
  FirmasVistas vistas(100);
  EXPECT_TRUE(vistas.primeraVez(1000, firma(1), 1000));
  EXPECT_FALSE(vistas.primeraVez(1000, firma(1), 1000));
  // The same signature under another time stamp is another record.
  EXPECT_TRUE(vistas.primeraVez(1001, firma(1), 1000));
  // One from the future stays as long as one from the past.
  EXPECT_TRUE(vistas.primeraVez(1060, firma(2), 1000));

  // 60 s after its time stamp a record still passes, so it is still known.
  EXPECT_FALSE(vistas.primeraVez(1000, firma(1), 1060));
  EXPECT_EQ(vistas.cuantas(), 3u);
  // At 61 s it can no longer come back: forgotten, along with what else is
  // as old, and nothing newer.
  EXPECT_TRUE(vistas.primeraVez(1061, firma(3), 1061));
  EXPECT_EQ(vistas.cuantas(), 3u);
  EXPECT_FALSE(vistas.primeraVez(1001, firma(1), 1061));
  EXPECT_FALSE(vistas.primeraVez(1060, firma(2), 1120));
  EXPECT_TRUE(vistas.primeraVez(1200, firma(4), 1200));
  EXPECT_EQ(vistas.cuantas(), 1u);

  // One that can no longer pass is never first: at the second after a record
  // expires it is not forgotten and then taken as new.
  EXPECT_TRUE(vistas.primeraVez(1300, firma(5), 1300));
  EXPECT_FALSE(vistas.primeraVez(1300, firma(5), 1361));
  EXPECT_FALSE(vistas.primeraVez(1300, firma(5), 1361));
  EXPECT_FALSE(vistas.primeraVez(1299, firma(6), 1360));
  EXPECT_EQ(vistas.cuantas(), 0u);
}

TEST(FirmasVistas, LlenaDeFirmasQueAunPuedenVolverNoOlvidaNingunaNiTomaOtra) {
  FirmasVistas vistas(3);
  for (std::uint8_t n = 0; n < 3; ++n) EXPECT_TRUE(vistas.primeraVez(1010 - n, firma(n), 1000));
  // A new record is not taken, however its time stamp stands to those held:
  // letting one of them go would let it be taken again, and one older than
  // all would be let go at once and so be new every time.
  struct Caso {
    const char* que;
    std::int64_t hora;
    std::uint8_t firma;
  };
  for (const auto& c : {Caso{"más nuevo", 1020, 9}, Caso{"más antiguo", 950, 7}, Caso{"entre ellos", 1009, 8}}) {
    SCOPED_TRACE(c.que);
    EXPECT_FALSE(vistas.primeraVez(c.hora, firma(c.firma), 1000));
    EXPECT_FALSE(vistas.primeraVez(c.hora, firma(c.firma), 1000));
  }
  EXPECT_EQ(vistas.cuantas(), 3u);
  for (std::uint8_t n = 0; n < 3; ++n) EXPECT_FALSE(vistas.primeraVez(1010 - n, firma(n), 1000)) << int(n);

  // The oldest (1008) passes the time check until 1068; after that its place
  // is free, and only one place.
  EXPECT_FALSE(vistas.primeraVez(1020, firma(9), 1068));
  EXPECT_TRUE(vistas.primeraVez(1020, firma(9), 1069));
  EXPECT_FALSE(vistas.primeraVez(1021, firma(10), 1069));
  EXPECT_FALSE(vistas.primeraVez(1009, firma(1), 1069));
  EXPECT_EQ(vistas.cuantas(), 3u);
}

TEST(FirmasVistas, FirmasDeOtroLargoYHorasExtremas) {
  FirmasVistas vistas(10);
  EXPECT_FALSE(vistas.primeraVez(1000, std::vector<std::uint8_t>(31, 1), 1000));
  EXPECT_FALSE(vistas.primeraVez(1000, std::vector<std::uint8_t>(33, 1), 1000));
  EXPECT_FALSE(vistas.primeraVez(1000, {}, 1000));
  EXPECT_EQ(vistas.cuantas(), 0u);
  constexpr auto minimo = std::numeric_limits<std::int64_t>::min();
  constexpr auto maximo = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(vistas.primeraVez(minimo, firma(1), minimo));
  EXPECT_TRUE(vistas.primeraVez(maximo, firma(1), minimo + 30));
  EXPECT_FALSE(vistas.primeraVez(0, firma(1), maximo));
  EXPECT_TRUE(vistas.primeraVez(maximo, firma(2), maximo));
  EXPECT_EQ(vistas.cuantas(), 2u);
}

// The host's memory of records taken, on file across runs.
class MemoriaDeFirmasPrueba : public ::testing::Test {
 protected:
  std::shared_ptr<MemoriaDeFirmas> abrir(std::int64_t inicio, std::size_t capacidad = 100) {
    return MemoriaDeFirmas::abrir(archivo, capacidad, pl::Fecha(std::chrono::seconds(inicio)));
  }
  std::uintmax_t tamano() { return fs::file_size(archivo); }
  static std::uintmax_t conEntradas(std::size_t n) {
    return MemoriaDeFirmas::cabecera.size() + n * MemoriaDeFirmas::tamanoDeEntrada;
  }

  pruebas::CarpetaTemporal carpeta;
  fs::path archivo = carpeta.ruta() / "config" / "firmas-vistas";
  pl::SumideroDeRegistro registro;
};

TEST_F(MemoriaDeFirmasPrueba, LoTomadoSeRecuerdaEnElArranqueSiguienteMientrasPuedaVolver) {
  {
    auto m = abrir(1000);
    EXPECT_TRUE(m->primeraVez(1000, firma(1), 1000));
    EXPECT_TRUE(m->primeraVez(1030, firma(2), 1030));
    EXPECT_TRUE(m->primeraVez(1080, firma(3), 1030));  // from a clock ahead
    EXPECT_FALSE(m->primeraVez(1030, firma(2), 1030));
    EXPECT_EQ(tamano(), conEntradas(3));
  }
  // A crash in the middle of an append leaves part of an entry: its record
  // was never answered.
  std::ofstream(archivo, std::ios::binary | std::ios::app) << std::string(17, 'x');

  auto m = abrir(1061);
  EXPECT_FALSE(m->primeraVez(1030, firma(2), 1061));
  EXPECT_FALSE(m->primeraVez(1080, firma(3), 1061));
  // Expired records are left out of the rewritten file.
  EXPECT_EQ(m->cuantas(), 2u);
  EXPECT_EQ(tamano(), conEntradas(2));
  // A viewer whose clock runs behind still connects at its first try.
  EXPECT_TRUE(m->primeraVez(1050, firma(4), 1061));
  EXPECT_EQ(fs::status(archivo).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(registro.textos().empty());
}

TEST_F(MemoriaDeFirmasPrueba, ElArchivoSeReescribeAlDoblarLaCapacidad) {
  auto m = abrir(1000, 2);
  for (int i = 0; i < 20; ++i) {
    const std::int64_t ahora = 1000 + 100 * i;
    EXPECT_TRUE(m->primeraVez(ahora, firma(static_cast<std::uint8_t>(i)), ahora));
    EXPECT_LE(tamano(), conEntradas(4)) << i;
  }
}

TEST_F(MemoriaDeFirmasPrueba, UnEnlacePuestoEnLugarDelArchivoNoSeSigue) {
  auto m = abrir(1000);
  ASSERT_TRUE(m->primeraVez(1000, firma(1), 1000));
  const auto otro = carpeta.ruta() / "otro";
  std::ofstream(otro) << "de otro";
  fs::remove(archivo);
  fs::create_symlink(otro, archivo);

  EXPECT_TRUE(m->primeraVez(1000, firma(2), 1000));
  EXPECT_EQ(fs::file_size(otro), 7u);
  const auto textos = registro.textos();
  ASSERT_EQ(textos.size(), 1u);
  EXPECT_TRUE(textos[0].starts_with("Firmas: no se pudo anotar un registro tomado en " + archivo.string())) << textos[0];
}

TEST_F(MemoriaDeFirmasPrueba, SinArchivoUtilNoSeTomaNadaFechadoAntesDelArranque) {
  struct Caso {
    const char* que;
    std::function<void()> preparar;
    std::string motivo;
    bool apartado;
  };
  const std::vector<Caso> casos{
      {"otro contenido",
       [&] {
         fs::create_directories(archivo.parent_path());
         std::ofstream(archivo) << "no es de firmas";
       },
       "no es un archivo de firmas", true},
      {"una carpeta en su lugar", [&] { fs::create_directories(archivo); }, "no se pudo leer", true},
      {"una tubería en su lugar",
       [&] {
         fs::create_directories(archivo.parent_path());
         ::mkfifo(archivo.c_str(), 0600);
       },
       "no es un archivo", true},
      // What an append cut short in the middle of the file leaves: every
      // later entry is read out of step, some with a time stamp no run could
      // have taken, which would never expire.
      {"entradas corridas",
       [&] {
         fs::create_directories(archivo.parent_path());
         std::ofstream f(archivo, std::ios::binary);
         f << MemoriaDeFirmas::cabecera;
         const auto entrada = [&](std::uint8_t n) {
           f << std::string("\0\0\0\0\0\0\x03\xe8", 8) << std::string(32, static_cast<char>(n));
         };
         f << std::string("\0\0\0\0\0\0\x03\xe8", 8);
         entrada(1);
         entrada(2);
       },
       "tiene entradas dañadas", true},
      {"sin carpeta donde escribir",
       [&] {
         fs::create_directories(carpeta.ruta());
         std::ofstream(archivo.parent_path()) << "un archivo, no una carpeta";
       },
       "no se puede escribir", false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    fs::remove_all(carpeta.ruta() / "config");
    registro.vaciar();
    caso.preparar();

    auto m = abrir(1000);
    EXPECT_LE(m->cuantas(), 1u);
    // A replay of what an earlier run took cannot be told from a new one.
    EXPECT_FALSE(m->primeraVez(1000, firma(1), 1000));
    EXPECT_FALSE(m->primeraVez(990, firma(2), 1000));
    EXPECT_TRUE(m->primeraVez(1001, firma(3), 1001));
    EXPECT_FALSE(m->primeraVez(1001, firma(3), 1001));
    const auto textos = registro.textos();
    ASSERT_EQ(textos.size(), 1u);
    EXPECT_TRUE(textos[0].starts_with("Firmas: " + archivo.string())) << textos[0];
    EXPECT_NE(textos[0].find(caso.motivo), std::string::npos) << textos[0];
    EXPECT_NE(textos[0].find("no se toman registros fechados antes de este arranque"), std::string::npos);
    bool hayApartado = false;
    if (fs::is_directory(archivo.parent_path()))
      for (const auto& e : fs::directory_iterator(archivo.parent_path()))
        hayApartado |= e.path().filename().string().starts_with("firmas-vistas.danado-");
    EXPECT_EQ(hayApartado, caso.apartado);
  }
  // Where a new file could be written, the next start reads it.
  fs::remove_all(carpeta.ruta() / "config");
  fs::create_directories(archivo);
  abrir(1000)->primeraVez(1001, firma(3), 1001);
  EXPECT_FALSE(abrir(1002)->primeraVez(1001, firma(3), 1002));
}

}  // namespace
}  // namespace zv
