// The host's memory of records taken on a disk that fills up: a small tmpfs
// in a mount namespace of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Anfitrion/Sesion/MemoriaDeFirmas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CarpetaTemporal.h"
#include "comun/EspacioDeRed.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
namespace pl = plataforma;

std::vector<std::uint8_t> firma(int n) {
  return std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(n));
}

// Fills the disk that holds `ruta` with a file there; false when it could
// not.
bool llenar(const fs::path& ruta) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> bloque(4096, 'x');
  ssize_t n;
  while ((n = ::write(fd, bloque.data(), bloque.size())) > 0) {
  }
  const bool lleno = n < 0 && errno == ENOSPC;
  ::close(fd);
  return lleno;
}

TEST(MemoriaDeFirmasIntegracion, ConElDiscoLlenoNadaQuedaAMediasYLoTomadoSeAnotaAlVolverElSitio) {
  if (!pruebas::dentroDelEspacio()) return pruebas::correrEnEspacio({.red = false, .programas = {"mount"}});
  pruebas::CarpetaTemporal carpeta;
  const auto disco = carpeta.ruta() / "config";
  fs::create_directories(disco);
  ASSERT_TRUE(pruebas::montarTmpfs(disco, 64 * 1024));
  const auto archivo = disco / "firmas-vistas";
  const std::int64_t inicio = 1'000'000;
  const auto abrir = [&](std::int64_t segundo) {
    return MemoriaDeFirmas::abrir(archivo, 8192, pl::Fecha(std::chrono::seconds(segundo)));
  };
  const auto entradas = [&] {
    return (fs::file_size(archivo) - MemoriaDeFirmas::cabecera.size()) / MemoriaDeFirmas::tamanoDeEntrada;
  };
  const auto enLaRejilla = [&] {
    return (fs::file_size(archivo) - MemoriaDeFirmas::cabecera.size()) % MemoriaDeFirmas::tamanoDeEntrada == 0;
  };

  pl::SumideroDeRegistro registro;
  {
    auto m = abrir(inicio);
    ASSERT_TRUE(llenar(disco / "relleno"));
    // The file's one page takes about a hundred entries; the one that
    // crosses into the next page is cut short by the full disk.
    for (int i = 0; i < 110; ++i) EXPECT_TRUE(m->primeraVez(inicio + 1, firma(i), inicio + 1)) << i;
    EXPECT_LT(entradas(), 110u);
    EXPECT_TRUE(enLaRejilla()) << fs::file_size(archivo);
    EXPECT_EQ(registro.textos().size(), 1u);
    EXPECT_FALSE(registro.contiene("vuelven a anotarse"));

    // With room again, the next record takes those of the full spell with
    // it, and only then is recording said to resume.
    fs::remove(disco / "relleno");
    for (int i = 110; i < 115; ++i) EXPECT_TRUE(m->primeraVez(inicio + 2, firma(i), inicio + 2)) << i;
    EXPECT_EQ(entradas(), 115u);
    EXPECT_TRUE(enLaRejilla());
    EXPECT_TRUE(registro.contiene("Firmas: los registros tomados vuelven a anotarse en " + archivo.string()));
  }

  // The next run refuses every one of them, and says nothing.
  registro.vaciar();
  auto m = abrir(inicio + 6);
  for (int i = 0; i < 115; ++i) {
    EXPECT_FALSE(m->primeraVez(inicio + 1 + (i >= 110), firma(i), inicio + 6)) << i;
  }
  EXPECT_EQ(m->cuantas(), 115u);
  EXPECT_TRUE(registro.textos().empty()) << registro.textos().front();
  EXPECT_TRUE(m->primeraVez(inicio + 6, firma(200), inicio + 6));
  ::umount2(disco.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace zv
