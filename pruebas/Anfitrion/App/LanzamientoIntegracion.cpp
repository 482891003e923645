// The host program launched again by the same user: with its launch folder
// spoilt in each known way the running host stays the only one and the log
// says what to remove; a launch that meets a host on its way out never
// ends with no host. Hosts run off screen, each with a home of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/CarpetaTemporal.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/PuertosDePrueba.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
namespace pl = plataforma;
using namespace std::chrono_literals;
using pruebas::esperarHasta;
using pruebas::leerTexto;

class LanzamientoIntegracion : public ::testing::Test {
 protected:
  struct Hogar {
    fs::path ruta;
    fs::path diario() const { return ruta / "Library/Logs/ZV Veltan/ZV Vesk Lintrel.log"; }
    fs::path lanzamiento() const { return ruta / ".config/dev.quillomar.veltan.mac/lanzamiento"; }
  };
  Hogar nuevoHogar() {
    Hogar h{carpeta.ruta() / ("hogar-" + std::to_string(++hogares))};
    fs::create_directories(h.ruta / "run");
    fs::permissions(h.ruta / "run", fs::perms::owner_all);
    fs::create_directories(h.ruta / ".config/dev.quillomar.veltan");
    std::ofstream(h.ruta / ".config/dev.quillomar.veltan/preferencias.json")
        << "{\"puerto\": " << pruebas::puertoLibre() << "}";
    return h;
  }
  pl::ProcesoHijo& lanzar(const Hogar& h) {
    procesos.push_back(std::make_unique<pl::ProcesoHijo>(
        ZV_PRUEBA_ANFITRION, std::vector<std::string>{},
        pl::OpcionesDeProceso{.carpeta = std::nullopt,
                              .entorno = pruebas::entornoCon({{"HOME", h.ruta.string()},
                                                              {"XDG_CONFIG_HOME", (h.ruta / ".config").string()},
                                                              {"XDG_RUNTIME_DIR", (h.ruta / "run").string()},
                                                              {"QT_QPA_PLATFORM", "offscreen"},
                                                              {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv"}}),
                              .salidasNulas = true}));
    EXPECT_TRUE(procesos.back()->lanzar());
    return *procesos.back();
  }
  // Whether `p` started as a host (only a host writes its start line), and
  // its presence is up.
  static bool esAnfitrion(const Hogar& h, pl::ProcesoHijo& p) {
    return leerTexto(h.diario()).find("en marcha (proceso " + std::to_string(p.idDelProceso()) + ")") !=
           std::string::npos;
  }
  static bool presente(const Hogar& h, pl::ProcesoHijo& p) {
    const auto texto = leerTexto(h.diario());
    const auto inicio = texto.find("en marcha (proceso " + std::to_string(p.idDelProceso()) + ")");
    return inicio != std::string::npos && texto.find("Presencia: arranca", inicio) != std::string::npos;
  }
  pl::ProcesoHijo& anfitrion(const Hogar& h) {
    auto& p = lanzar(h);
    EXPECT_TRUE(esperarHasta([&] { return presente(h, p) || !p.corriendo(); }, 30s));
    EXPECT_TRUE(p.corriendo()) << leerTexto(h.diario());
    return p;
  }
  ~LanzamientoIntegracion() override {
    for (auto& p : procesos) p->terminar();
    for (auto& p : procesos) pruebas::esperarFin(*p, 20s);
  }

  pruebas::CarpetaTemporal carpeta;
  std::vector<std::unique_ptr<pl::ProcesoHijo>> procesos;
  int hogares = 0;
};

TEST_F(LanzamientoIntegracion, ConLaCarpetaDeArranqueEstropeadaSigueHabiendoUnSoloAnfitrion) {
  struct Dano {
    const char* nombre;
    std::function<void(const fs::path&)> estropear;
    // What the log asks to remove, under the launch folder ("" for itself).
    const char* estorbo;
  };
  auto aparte = [](const fs::path& c) {
    if (fs::exists(c)) fs::rename(c, c.string() + ".aparte");
  };
  std::vector<Dano> danos = {
      {"lanzamiento es un enlace",
       [&](const fs::path& c) {
         aparte(c);
         fs::create_directories(c.parent_path() / "otra");
         fs::create_directory_symlink(c.parent_path() / "otra", c);
       },
       ""},
      {"lanzamiento es un archivo",
       [&](const fs::path& c) {
         aparte(c);
         std::ofstream(c) << "x";
       },
       ""},
      {"cerrojo es un enlace",
       [](const fs::path& c) {
         fs::create_directories(c);
         fs::remove(c / "cerrojo");
         fs::create_symlink(c.parent_path() / "otro", c / "cerrojo");
       },
       "cerrojo"},
      {"enchufe es una carpeta",
       [](const fs::path& c) {
         fs::create_directories(c);
         fs::remove(c / "enchufe");
         fs::create_directory(c / "enchufe");
       },
       "enchufe"},
  };
  if (::geteuid() == 0)
    danos.push_back({"lanzamiento es de otro usuario",
                     [&](const fs::path& c) {
                       aparte(c);
                       fs::create_directory(c);
                       ASSERT_EQ(::chown(c.c_str(), 65534, 65534), 0);
                     },
                     ""});
  for (const auto& d : danos) {
    for (const bool antes : {true, false}) {
      SCOPED_TRACE(std::string(d.nombre) + (antes ? " antes del primer arranque" : " con el anfitrión abierto"));
      const auto h = nuevoHogar();
      fs::create_directories(h.lanzamiento().parent_path());
      if (antes) d.estropear(h.lanzamiento());
      auto& primero = anfitrion(h);
      if (!antes) d.estropear(h.lanzamiento());
      const auto desde = leerTexto(h.diario()).size();
      auto& segundo = lanzar(h);
      EXPECT_EQ(pruebas::esperarFin(segundo, 20s), pl::Terminacion{}) << leerTexto(h.diario());
      EXPECT_TRUE(primero.corriendo());
      EXPECT_FALSE(esAnfitrion(h, segundo));
      const auto texto = leerTexto(h.diario()).substr(desde);
      const auto estorbo = *d.estorbo ? h.lanzamiento() / d.estorbo : h.lanzamiento();
      EXPECT_NE(texto.find("No se puede usar " + estorbo.string() +
                           " para saber si ZV Vesk Lintrel ya está abierto ("),
                std::string::npos)
          << texto;
      EXPECT_NE(texto.find("): hay que borrarlo"), std::string::npos) << texto;
      EXPECT_NE(texto.find("ZV Vesk Lintrel ya está abierto (proceso " + std::to_string(primero.idDelProceso()) +
                           "): se muestra ese"),
                std::string::npos)
          << texto;
      primero.terminar();
      EXPECT_EQ(pruebas::esperarFin(primero, 20s), pl::Terminacion{});
    }
  }
}

// /proc/<pid>/stat's state letter.
char estadoDe(pid_t pid) {
  const auto texto = leerTexto("/proc/" + std::to_string(pid) + "/stat");
  const auto cierre = texto.rfind(')');
  return cierre != std::string::npos && cierre + 2 < texto.size() ? texto[cierre + 2] : '?';
}

TEST_F(LanzamientoIntegracion, UnArranqueQueSeCruzaConLaSalidaDejaUnAnfitrionOSaleConUno) {
  const auto h = nuevoHogar();
  pl::ProcesoHijo* actual = &anfitrion(h);
  for (int vuelta = 0; vuelta < 5; ++vuelta) {
    SCOPED_TRACE("vuelta " + std::to_string(vuelta));
    // The launch's request waits in the host's socket when the quit signal
    // comes: the host is stopped meanwhile, so both reach it at once.
    const pid_t viejo = actual->idDelProceso();
    ::kill(viejo, SIGSTOP);
    ASSERT_TRUE(esperarHasta([&] { return estadoDe(viejo) == 'T'; }));
    auto& nuevo = lanzar(h);
    const auto llamada = "/proc/" + std::to_string(nuevo.idDelProceso()) + "/syscall";
    // Waiting for the answer (in poll or recv).
    ASSERT_TRUE(esperarHasta(
        [&] {
          const auto l = leerTexto(llamada);
          return l.starts_with("7 ") || l.starts_with("45 ") || !nuevo.corriendo();
        },
        20s));
    ::kill(viejo, SIGTERM);
    ::kill(viejo, SIGCONT);
    EXPECT_EQ(pruebas::esperarFin(*actual, 20s), pl::Terminacion{});
    ASSERT_TRUE(esperarHasta([&] { return !nuevo.corriendo() || presente(h, nuevo); }, 30s));
    if (nuevo.corriendo()) {
      actual = &nuevo;
    } else {
      // Only a clear refusal, never a hand-over to a host that is gone.
      EXPECT_EQ(nuevo.terminacion(), (pl::Terminacion{pl::Terminacion::Motivo::salida, 1})) << leerTexto(h.diario());
      EXPECT_NE(leerTexto(h.diario()).find("ya está abierto pero no responde"), std::string::npos);
      actual = &anfitrion(h);
    }
  }
}

}  // namespace
}  // namespace zv
