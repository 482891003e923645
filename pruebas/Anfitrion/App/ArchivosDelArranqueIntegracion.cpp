// The host program started with a pipe, a socket, a device or a link to a
// pipe where one of the files it opens at start should be: it never waits
// on it, deals with it as with any other damage of that file, listens, and
// ends at SIGTERM. In a network namespace of its own, so that a host whose
// preferences are gone listens on the default port away from any other.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Nucleo/Red/Canal.h"
#include "comun/CarpetaTemporal.h"
#include "comun/EspacioDeRed.h"
#include "comun/HogarDeAnfitrion.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
namespace pl = plataforma;
using namespace std::chrono_literals;
using pruebas::leerTexto;

struct Estorbo {
  const char* nombre;
  // Makes it at the path; false when it could not.
  std::function<bool(const fs::path&)> poner;
};

const std::vector<Estorbo> estorbos{
    {"una tubería", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
    {"un enchufe",
     [](const fs::path& p) {
       sockaddr_un d{};
       d.sun_family = AF_UNIX;
       std::strncpy(d.sun_path, p.c_str(), sizeof d.sun_path - 1);
       const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
       const bool hecho = s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&d), sizeof d) == 0;
       if (s >= 0) ::close(s);
       return hecho;
     }},
    {"un dispositivo", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
    {"un enlace a una tubería",
     [](const fs::path& p) {
       const auto tubo = p.parent_path() / "tubo-de-otro";
       return ::mkfifo(tubo.c_str(), 0600) == 0 && ::symlink(tubo.c_str(), p.c_str()) == 0;
     }},
};

// What the host does with each file when it is no file: sets it aside and
// goes on without it, refuses it and leaves it be, or puts its own in its
// place (the launch folder's socket of a copy that is gone).
enum class Trato { apartado, rechazado, reemplazado };

struct ArchivoDelArranque {
  std::string nombre;
  fs::path ruta;  // under the home
  Trato trato;
  // The log's line about it, when the log is a file; empty when none.
  std::function<std::string(const fs::path&)> linea;
};

const std::vector<ArchivoDelArranque> archivos{
    {"las preferencias", ".config/dev.quillomar.veltan/preferencias.json", Trato::apartado,
     [](const fs::path& p) { return "ERROR Preferencias: " + p.string() + " está dañado (no es un archivo)"; }},
    {"el llavero", "Library/Keychains/zv-llavero.json", Trato::apartado,
     [](const fs::path&) { return std::string("ERROR El código de emparejamiento del llavero está dañado"); }},
    {"las firmas", ".config/dev.quillomar.veltan/firmas-vistas", Trato::apartado,
     [](const fs::path& p) { return "ERROR Firmas: " + p.string() + " no es un archivo"; }},
    {"el registro", "Library/Logs/ZV Veltan/ZV Vesk Lintrel.log", Trato::rechazado, nullptr},
    {"el cerrojo", ".config/dev.quillomar.veltan.mac/lanzamiento/cerrojo", Trato::rechazado,
     [](const fs::path& p) { return "ERROR No se puede usar " + p.string() + " para saber si"; }},
    {"el enchufe", ".config/dev.quillomar.veltan.mac/lanzamiento/enchufe", Trato::reemplazado, nullptr},
};

int veces(const std::string& texto, const std::string& buscado) {
  int n = 0;
  for (auto i = texto.find(buscado); i != std::string::npos; i = texto.find(buscado, i + 1)) ++n;
  return n;
}

bool hayApartado(const fs::path& ruta) {
  for (const auto& e : fs::directory_iterator(ruta.parent_path()))
    if (e.path().filename().string().starts_with(ruta.filename().string() + ".danado-")) return true;
  return false;
}

TEST(ArchivosDelArranqueIntegracion, NadaQueNoSeaUnArchivoDetieneElArranque) {
  if (!pruebas::dentroDelEspacio())
    return pruebas::correrEnEspacio({.montaje = false, .programas = {"ip"}});
  ASSERT_TRUE(pruebas::RedPrivada::subirLoopback());
  pruebas::CarpetaTemporal carpeta;
  int hogares = 0;
  for (const auto& a : archivos) {
    for (const auto& e : estorbos) {
      SCOPED_TRACE(a.nombre + " es " + e.nombre);
      pruebas::HogarDeAnfitrion h(carpeta.ruta() / ("hogar-" + std::to_string(++hogares)), ZV_PRUEBA_ANFITRION);
      const auto ruta = h.ruta / a.ruta;
      fs::create_directories(ruta.parent_path());
      fs::remove(ruta);
      ASSERT_TRUE(e.poner(ruta)) << std::strerror(errno);
      const auto tipo = fs::symlink_status(ruta).type();
      // Without its preferences it listens on the default port.
      const auto puerto = a.trato == Trato::apartado && a.ruta.filename() == "preferencias.json"
                              ? puertoDePresentacion
                              : h.puerto;

      auto* p = h.lanzar();
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(pruebas::esperarHasta([&] { return pruebas::seEscuchaEn(puerto) || !p->corriendo(); }, 30s));
      EXPECT_TRUE(pruebas::seEscuchaEn(puerto)) << "no escucha";

      switch (a.trato) {
        case Trato::apartado:
          EXPECT_TRUE(hayApartado(ruta));
          EXPECT_NE(fs::symlink_status(ruta).type(), tipo);
          break;
        case Trato::rechazado:
          EXPECT_EQ(fs::symlink_status(ruta).type(), tipo);
          break;
        case Trato::reemplazado:
          EXPECT_EQ(fs::symlink_status(ruta).type(), fs::file_type::socket);
          break;
      }
      // SIGTERM quits it as "Salir" does.
      p->terminar();
      EXPECT_EQ(pruebas::esperarFin(*p, 20s), pl::Terminacion{});
      if (a.linea) {
        const auto texto = leerTexto(h.diario());
        EXPECT_EQ(veces(texto, a.linea(ruta)), 1) << texto;
      }
    }
  }
}

}  // namespace
}  // namespace zv
