// The host program's start-up and quit, with the monitor watcher: a process
// of the bundle switches the monitors off and is killed; the watcher opens
// the bundle, that is the real host, whose start-up brings them back; a
// SIGTERM then quits the host through its will-terminate path.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "Plataforma/Fundacion/Archivos.h"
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
using pruebas::existe;
using pruebas::leerTexto;

class ArranqueIntegracion : public ::testing::Test {
 protected:
  // The reopened host and the killed process's watcher come back to this
  // process, which reaps them.
  ArranqueIntegracion() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~ArranqueIntegracion() override {
    if (anfitrion > 0 && existe(anfitrion)) {
      ::kill(anfitrion, SIGKILL);
      ::waitpid(anfitrion, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  fs::path paquete() const { return carpeta.ruta() / "ZV Vesk Lintrel.app"; }
  fs::path hogar() const { return carpeta.ruta() / "hogar"; }
  fs::path marcas() const { return carpeta.ruta() / "marcas"; }
  fs::path estadoDePantallas() const { return carpeta.ruta() / "pantallas.json"; }
  fs::path diario() const { return hogar() / "Library/Logs/ZV Veltan/ZV Vesk Lintrel.log"; }

  std::optional<bool> integradaHabilitada() { return pruebas::pantallaHabilitada(estadoDePantallas(), 1); }

  pruebas::CarpetaTemporal carpeta;
  pid_t anfitrion = 0;
};

TEST_F(ArranqueIntegracion, ElAnfitrionReabiertoDevuelveLosMonitoresYUnaSenalLoTerminaEnOrden) {
  pruebas::copiarEjecutable(ZV_PRUEBA_ANFITRION, paquete() / "Contents/MacOS/ZV Vesk Lintrel");
  pruebas::copiarEjecutable(ZV_PRUEBA_ANFITRION_FICTICIO, paquete() / "Contents/MacOS/apagador");
  pruebas::copiarEjecutable(ZV_PRUEBA_VIGIA, paquete() / "Contents/MacOS/zv-vesk-vigia");
  fs::create_directories(marcas());
  // The host listens on a port of its own, away from any other test.
  const std::uint16_t puerto = pruebas::puertoLibre();
  const auto preferencias = hogar() / ".config/dev.quillomar.veltan/preferencias.json";
  fs::create_directories(preferencias.parent_path());
  pl::escribirAtomicamente(preferencias, nlohmann::json{{"puerto", puerto}}.dump());

  pl::ProcesoHijo apagador(paquete() / "Contents/MacOS/apagador", {"apagar"},
                           {.carpeta = std::nullopt,
                            .entorno = pruebas::entornoCon({{"HOME", hogar().string()},
                                                            {"XDG_CONFIG_HOME", (hogar() / ".config").string()},
                                                            {"ZV_ESTADO_DE_PANTALLAS", estadoDePantallas().string()},
                                                            {"ZV_CARPETA_DE_HERRAMIENTAS", ZV_PRUEBA_HERRAMIENTAS},
                                                            {"ZV_PRUEBA_MARCAS", marcas().string()},
                                                            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv"}}),
                            .salidasNulas = true});
  ASSERT_TRUE(apagador.lanzar());
  ASSERT_TRUE(esperarHasta([&] { return fs::exists(marcas() / "apagado"); }, 20s)) << "no se apagaron los monitores";
  ASSERT_EQ(integradaHabilitada(), false);
  // "apagado" holds the process's pid and its watcher's.
  pid_t vigia = 0;
  std::istringstream(leerTexto(marcas() / "apagado")) >> vigia >> vigia;
  ASSERT_GT(vigia, 0);

  ::kill(apagador.idDelProceso(), SIGKILL);
  apagador.esperar();

  // The watcher opened the host, which restored the monitors at start-up
  // and serves.
  const std::regex enMarcha("ZV Vesk Lintrel \\S+ en marcha \\(proceso (\\d+)\\)");
  ASSERT_TRUE(esperarHasta(
      [&] {
        std::smatch m;
        const auto texto = leerTexto(diario());
        if (!std::regex_search(texto, m, enMarcha)) return false;
        anfitrion = std::stoi(m[1]);
        return true;
      },
      20s))
      << leerTexto(diario());
  EXPECT_TRUE(esperarHasta([&] { return integradaHabilitada() == true; }, 20s));
  EXPECT_TRUE(esperarHasta([&] { return pruebas::seEscuchaEn(puerto); }, 20s)) << leerTexto(diario());
  EXPECT_NE(leerTexto(diario()).find("Monitores restaurados (1 apagados, 0 en espejo): 0"), std::string::npos);

  // SIGTERM is the Quit command: the host ends with 0.
  const auto antes = leerTexto(diario()).size();
  ::kill(anfitrion, SIGTERM);
  int estado = -1;
  ASSERT_TRUE(esperarHasta([&] { return ::waitpid(anfitrion, &estado, WNOHANG) == anfitrion; }, 20s));
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
  const pid_t terminado = anfitrion;
  anfitrion = 0;
  const auto despues = leerTexto(diario()).substr(antes);
  EXPECT_NE(despues.find("ZV Vesk Lintrel termina"), std::string::npos) << despues;
  EXPECT_FALSE(existe(terminado));
  // The watcher ended once it had opened the host; reaped here, it leaves
  // no zombie behind for later tests.
  EXPECT_TRUE(esperarHasta([&] { return ::waitpid(vigia, &estado, WNOHANG) == vigia; }));
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
}

}  // namespace
}  // namespace zv
