// One running copy per user: the first launch takes the lock and serves
// reopen requests on its socket; a later launch reaches it there and ends.
// Both sides run in this process (the lock is per open file, so a second
// launch here meets the first as another process would); the real
// program's two launches are in the host's own tests.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "Plataforma/AppKit/ServiciosDeLanzamiento.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "comun/CarpetaTemporal.h"
#include "comun/HiloPrincipalDePrueba.h"
#include "comun/ProcesosDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
namespace fs = std::filesystem;
using Caso = pl::ServiciosDeLanzamiento::Resultado::Caso;
using namespace std::chrono_literals;

class ServiciosDeLanzamientoIntegracion : public ::testing::Test {
 protected:
  ~ServiciosDeLanzamientoIntegracion() override { pl::ServiciosDeLanzamiento::soltar(); }

  pl::ServiciosDeLanzamiento::Resultado lanzar(const fs::path& c, std::chrono::milliseconds espera = 5s) {
    return pl::ServiciosDeLanzamiento::lanzar(c, [this] {
      EXPECT_EQ(std::this_thread::get_id(), principal.id());
      ++reaperturas;
    }, espera);
  }
  // A raw client on the copy's socket.
  static int conectar(const fs::path& c) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    const auto ruta = (c / "enchufe").string();
    std::memcpy(d.sun_path, ruta.data(), ruta.size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&d), sizeof d), 0) << std::strerror(errno);
    return fd;
  }

  pruebas::CarpetaTemporal temporal;
  fs::path carpeta = temporal.ruta() / "config" / "dev.quillomar.veltan" / "lanzamiento";
  pruebas::HiloPrincipalDePrueba principal;
  std::atomic<int> reaperturas{0};
};

TEST_F(ServiciosDeLanzamientoIntegracion, LaSegundaLlegaALaPrimeraQueSeReabreYSigueAtendiendo) {
  EXPECT_EQ(pl::ServiciosDeLanzamiento::carpeta("dev.quillomar.veltan"),
            *pl::Carpetas::configuracion() / "dev.quillomar.veltan" / "lanzamiento");

  const auto primera = lanzar(carpeta);
  ASSERT_EQ(primera.caso, Caso::unica) << primera.motivo;
  EXPECT_EQ(primera.motivo, "");
  struct stat datos {};
  ASSERT_EQ(::stat(carpeta.c_str(), &datos), 0);
  EXPECT_EQ(datos.st_mode & 0777, 0700u);

  const auto segunda = lanzar(carpeta);
  ASSERT_EQ(segunda.caso, Caso::entregada) << segunda.motivo;
  EXPECT_EQ(segunda.proceso, ::getpid());
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));

  // Peers that say something else, or too much, or nothing, get no answer
  // and reopen nothing; the copy goes on serving.
  for (const std::string& dicho : {std::string("hola\n"), std::string(5000, 'x'), std::string()}) {
    const int fd = conectar(carpeta);
    if (!dicho.empty()) {
      ASSERT_GT(::send(fd, dicho.data(), dicho.size(), MSG_NOSIGNAL), 0);
    }
    ::shutdown(fd, SHUT_WR);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
  EXPECT_EQ(lanzar(carpeta).caso, Caso::entregada);
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 2; }));
}

TEST_F(ServiciosDeLanzamientoIntegracion, UnaCopiaTerminadaNoEstorbaYUnaQueNoEscuchaNoSeDuplica) {
  // A copy that ended without letting its socket go.
  fs::create_directories(carpeta);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    const auto ruta = (carpeta / "enchufe").string();
    std::memcpy(d.sun_path, ruta.data(), ruta.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&d), sizeof d), 0);
    ::close(fd);
  }
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  EXPECT_EQ(lanzar(carpeta).caso, Caso::entregada);
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));
  pl::ServiciosDeLanzamiento::soltar();

  // A copy that holds the lock and never listens: the launch waits its
  // while and does not become a second copy.
  const int ajeno = ::open((carpeta / "cerrojo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(ajeno, LOCK_EX), 0);
  const auto sinRespuesta = lanzar(carpeta, 200ms);
  EXPECT_EQ(sinRespuesta.caso, Caso::sinRespuesta);
  EXPECT_EQ(sinRespuesta.motivo, "la copia abierta no escucha");
  ::close(ajeno);
  EXPECT_EQ(lanzar(carpeta).caso, Caso::unica);
  EXPECT_EQ(reaperturas, 1);
}

TEST_F(ServiciosDeLanzamientoIntegracion, LaCarpetaEsPrivadaYDeEsteUsuario) {
  // Left open to others: made private.
  fs::create_directories(carpeta);
  ::chmod(carpeta.c_str(), 0755);
  ASSERT_EQ(lanzar(carpeta).caso, Caso::unica);
  struct stat datos {};
  ASSERT_EQ(::stat(carpeta.c_str(), &datos), 0);
  EXPECT_EQ(datos.st_mode & 0777, 0700u);
  pl::ServiciosDeLanzamiento::soltar();

  // A link, or another user's folder, is never used.
  const auto enlace = temporal.ruta() / "enlace";
  fs::create_directory_symlink(carpeta, enlace);
  const auto porEnlace = lanzar(enlace);
  EXPECT_EQ(porEnlace.caso, Caso::sinServicio);
  EXPECT_TRUE(porEnlace.motivo.starts_with(enlace.string() + " no es una carpeta")) << porEnlace.motivo;
  if (::geteuid() == 0) {
    const auto ajena = temporal.ruta() / "ajena";
    fs::create_directory(ajena);
    ASSERT_EQ(::chown(ajena.c_str(), 65534, 65534), 0);
    const auto deOtro = lanzar(ajena);
    EXPECT_EQ(deOtro.caso, Caso::sinServicio);
    EXPECT_EQ(deOtro.motivo, ajena.string() + " es de otro usuario");
  }

  // A home too deep for a socket's path still works.
  const auto honda = temporal.ruta() / std::string(120, 'h') / std::string(120, 'o') / "lanzamiento";
  ASSERT_EQ(lanzar(honda).caso, Caso::unica);
  EXPECT_EQ(lanzar(honda).caso, Caso::entregada);
  EXPECT_TRUE(pruebas::esperarHasta([&] { return reaperturas == 1; }));
}

}  // namespace
}  // namespace zv
