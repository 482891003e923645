// The lid daemon against real processes: its scan of the process list, and
// the program itself with the project's `pmset` on a simulated machine.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/IOKit/AjustesDeEnergia.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/CarpetaTemporal.h"
#include "comun/ProcesosDePrueba.h"
#include "zv_veltan_tapa/DemonioDeTapa.h"

namespace pl = zv::plataforma;
using zv::pruebas::esperarFin;
using zv::pruebas::esperarHasta;

namespace {

// A program that runs from `ejecutable` (a copy of sleep) until stopped.
pl::ProcesoHijo correrComo(const std::filesystem::path& ejecutable) {
  zv::pruebas::copiarEjecutable("/bin/sleep", ejecutable);
  pl::ProcesoHijo p(ejecutable, {"30"});
  EXPECT_TRUE(p.lanzar());
  return p;
}

void detener(pl::ProcesoHijo& p) {
  p.terminar();
  p.esperar();
}

constexpr const char* variableDeEspacioPropio = "ZV_PRUEBA_EN_ESPACIO_PROPIO";

// Runs the current test again in a PID namespace with a /proc of its own,
// where the only processes are the ones it starts: a host running elsewhere
// on the machine (another test, a developer's) cannot be seen there. False
// when this system does not allow such namespaces.
bool correrEnEspacioDeProcesosPropio() {
  const std::vector<std::string> espacio{"--pid", "--fork", "--mount-proc"};
  auto conArgumentos = [&](std::vector<std::string> resto) {
    resto.insert(resto.begin(), espacio.begin(), espacio.end());
    return resto;
  };
  pl::ProcesoHijo prueba("/usr/bin/unshare", conArgumentos({"/bin/true"}),
                         {.carpeta = std::nullopt, .entorno = std::nullopt, .salidasNulas = true});
  if (!prueba.lanzar() || !prueba.esperar().exitosa()) return false;

  const auto* esta = ::testing::UnitTest::GetInstance()->current_test_info();
  pl::ProcesoHijo p("/usr/bin/unshare",
                    conArgumentos({std::filesystem::read_symlink("/proc/self/exe").string(),
                                   std::string("--gtest_filter=") + esta->test_suite_name() + "." + esta->name()}),
                    {.carpeta = std::nullopt,
                     .entorno = zv::pruebas::entornoCon({{variableDeEspacioPropio, "1"}}),
                     .salidasNulas = false});
  EXPECT_TRUE(p.lanzar());
  EXPECT_EQ(esperarFin(p, std::chrono::seconds(60)), (pl::Terminacion{pl::Terminacion::Motivo::salida, 0}))
      << "la prueba falló en su espacio de procesos";
  return true;
}

TEST(AnfitrionAbierto, ReconoceAlAnfitrionPorElFinalDeSuRuta) {
  if (!std::getenv(variableDeEspacioPropio)) {
    if (!correrEnEspacioDeProcesosPropio()) GTEST_SKIP() << "este sistema no permite crear espacios de procesos";
    return;
  }
  EXPECT_FALSE(zv::anfitrionAbierto());
  zv::pruebas::CarpetaTemporal carpeta;
  struct Caso {
    const char* ruta;
    bool reconocido;
  };
  const std::vector<Caso> casos = {
      {"cualquier/ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel", true},
      {"otra carpeta/más honda/ZV Veltan Enlazor.app/Contents/MacOS/ZV Veltan Enlazor", true},
      {"ZV Vesk Lintrel Beta.app/Contents/MacOS/ZV Vesk Lintrel Beta", false},
      {"ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel.viejo", false},
      {"XZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel", false},
  };
  for (const auto& caso : casos) {
    auto p = correrComo(carpeta.ruta() / caso.ruta);
    EXPECT_EQ(zv::anfitrionAbierto(), caso.reconocido) << caso.ruta;
    detener(p);
  }
  // A host whose executable was rebuilt while it ran is another file now.
  const auto ruta = carpeta.ruta() / "ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel";
  auto p = correrComo(ruta);
  EXPECT_TRUE(zv::anfitrionAbierto());
  std::filesystem::remove(ruta);
  EXPECT_FALSE(zv::anfitrionAbierto());
  detener(p);
}

TEST(ZvVeltanTapa, NoDuermeMientrasElAnfitrionCorreYLoPermiteAlTerminar) {
  zv::pruebas::CarpetaTemporal carpeta;
  std::filesystem::create_directories(carpeta.ruta() / "energia");  // no supply: a desktop on mains power
  const auto hogar = carpeta.ruta() / "hogar";
  auto host = correrComo(carpeta.ruta() / "Apps/ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel");

  pl::ProcesoHijo tapa(
      ZV_PRUEBA_TAPA, {},
      {.carpeta = std::nullopt,
       .entorno = zv::pruebas::entornoCon({{"HOME", hogar.string()},
                                           {"ZV_CARPETA_DE_HERRAMIENTAS", ZV_PRUEBA_HERRAMIENTAS},
                                           {"ZV_RAIZ_DE_ENERGIA", (carpeta.ruta() / "energia").string()}}),
       .salidasNulas = true});
  ASSERT_TRUE(tapa.lanzar());
  // The simulated machine the daemon's pmset writes to.
  pl::Carpetas::fijarHogar(hogar);
  const bool desactivado = esperarHasta([] { return pl::AjustesDeEnergia::suenoDesactivado() == true; });
  EXPECT_TRUE(desactivado);
  EXPECT_TRUE(zv::pruebas::senalBloqueada(tapa.idDelProceso(), SIGTERM));
  EXPECT_EQ(zv::pruebas::estadoDeProceso(tapa.idDelProceso(), "Threads"), "1");

  tapa.terminar();
  EXPECT_EQ(esperarFin(tapa), (pl::Terminacion{pl::Terminacion::Motivo::salida, 0}));
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), false);
  pl::Carpetas::restablecerHogar();
  detener(host);
}

}  // namespace
