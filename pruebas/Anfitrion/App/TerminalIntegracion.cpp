// What the host program says on the terminal of a user who starts it from
// one, without a display: one line that names the log file it writes, and
// nothing else (showing nothing, it gives Qt nothing to complain about).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/CarpetaTemporal.h"
#include "comun/HogarDeAnfitrion.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using pruebas::leerTexto;

TEST(TerminalIntegracion, SinPantallaSoloDiceDondeEstaElRegistro) {
  pruebas::CarpetaTemporal carpeta;
  pruebas::HogarDeAnfitrion hogar(carpeta.ruta() / "hogar", ZV_PRUEBA_ANFITRION);
  auto entorno = pruebas::entornoCon({{"HOME", hogar.ruta.string()},
                                      {"XDG_CONFIG_HOME", (hogar.ruta / ".config").string()},
                                      {"XDG_DATA_HOME", (hogar.ruta / ".local/share").string()},
                                      {"XDG_CACHE_HOME", (hogar.ruta / ".cache").string()},
                                      {"XDG_RUNTIME_DIR", (hogar.ruta / "run").string()},
                                      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv"}});
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) entorno.erase(variable);
  // Both of its streams, as a terminal shows them.
  const auto terminal = carpeta.ruta() / "terminal";
  // The home stops it however the test ends.
  auto& anfitrion = *hogar.procesos.emplace_back(std::make_unique<plataforma::ProcesoHijo>(
      "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" >\"$1\" 2>&1", ZV_PRUEBA_ANFITRION, terminal.string()},
      plataforma::OpcionesDeProceso{.carpeta = std::nullopt, .entorno = entorno}));
  ASSERT_TRUE(anfitrion.lanzar());

  ASSERT_TRUE(pruebas::esperarHasta(
      [&] { return leerTexto(terminal).find('\n') != std::string::npos || !anfitrion.corriendo(); }, 30s));
  const auto texto = leerTexto(terminal);
  const auto linea = texto.substr(0, texto.find('\n'));
  const std::string comienzo = "El registro de ZV Vesk Lintrel está en ";
  ASSERT_TRUE(linea.starts_with(comienzo)) << texto;
  const std::filesystem::path registro = linea.substr(comienzo.size());
  EXPECT_EQ(registro, hogar.diario());

  // The file named is the one this run writes; once its presence is up,
  // whatever the start-up had to say has been said.
  const auto deEstaVez = "en marcha (proceso " + std::to_string(anfitrion.idDelProceso()) + ")";
  ASSERT_TRUE(pruebas::esperarHasta(
      [&] {
        const auto t = leerTexto(registro);
        const auto inicio = t.find(deEstaVez);
        return inicio != std::string::npos && t.find("Presencia: arranca", inicio) != std::string::npos;
      },
      30s))
      << leerTexto(registro);
  anfitrion.terminar();
  const auto fin = pruebas::esperarFin(anfitrion, 20s);
  ASSERT_TRUE(fin && fin->exitosa()) << leerTexto(registro);

  EXPECT_EQ(leerTexto(terminal), linea + "\n");
}

}  // namespace
}  // namespace zv
