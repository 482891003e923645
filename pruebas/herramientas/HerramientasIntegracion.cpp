// The project's stand-ins for the Mac's `open` and `pmset`, run as the
// helper programs run them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/IOKit/AjustesDeEnergia.h"
#include "Plataforma/Procesos/ListaDeProcesos.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/CarpetaTemporal.h"
#include "comun/ProcesosDePrueba.h"

namespace pl = zv::plataforma;
using zv::pruebas::esperarFin;

namespace {

const std::filesystem::path herramientas = ZV_PRUEBA_HERRAMIENTAS;

pl::Terminacion salida(int estado) { return {pl::Terminacion::Motivo::salida, estado}; }

std::optional<pl::Terminacion> correr(const std::string& herramienta, std::vector<std::string> argumentos,
                                      pl::OpcionesDeProceso opciones) {
  opciones.salidasNulas = true;
  pl::ProcesoHijo p(herramientas / herramienta, std::move(argumentos), std::move(opciones));
  if (!p.lanzar()) return std::nullopt;
  return esperarFin(p);
}

TEST(Pmset, GuardaElAjusteEnLaMaquinaSimuladaYNadaMas) {
  zv::pruebas::CarpetaTemporal hogar;
  auto entorno = [&](std::map<std::string, std::string> mas = {}) {
    mas["HOME"] = hogar.ruta().string();
    return pl::OpcionesDeProceso{.carpeta = std::nullopt, .entorno = zv::pruebas::entornoCon(mas)};
  };
  pl::Carpetas::fijarHogar(hogar.ruta());

  using A = std::vector<std::string>;
  for (const auto& argumentos :
       {A{}, A{"-a", "disablesleep"}, A{"-a", "disablesleep", "2"}, A{"-b", "disablesleep", "1"}, A{"-a", "sleep", "1"},
        A{"-a", "disablesleep", "1", "1"}}) {
    EXPECT_EQ(correr("pmset", argumentos, entorno()), salida(64)) << ::testing::PrintToString(argumentos);
  }
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), std::nullopt);

  EXPECT_EQ(correr("pmset", {"-a", "disablesleep", "1"}, entorno()), salida(0));
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), true);
  EXPECT_EQ(correr("pmset", {"-a", "disablesleep", "0"}, entorno({{"ZV_PMSET_ESTADO", "3"}})), salida(3));
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), true);
  EXPECT_EQ(correr("pmset", {"-a", "disablesleep", "0"}, entorno()), salida(0));
  EXPECT_EQ(pl::AjustesDeEnergia::suenoDesactivado(), false);
  pl::Carpetas::restablecerHogar();
}

// The processes running `ejecutable`; the application's own children do not
// count while they are still on their way to their exec (the lid daemon's
// copy starts `pmset` at once).
std::vector<pid_t> corriendo(const std::filesystem::path& ejecutable) { return pl::procesosDelEjecutable(ejecutable); }

class Open : public ::testing::Test {
 protected:
  // Applications started by open outlive it and come back to this process,
  // which stops and reaps them.
  Open() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Open() override {
    // What a failed check left running is stopped too.
    const auto dentro = carpeta.ruta().string() + "/";
    for (pid_t pid : pl::idsDeProcesos()) {
      if (auto e = pl::ejecutableDelProceso(pid); e && e->string().starts_with(dentro)) detener(pid);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // A bundle whose main executable runs until SIGTERM without arguments (a
  // copy of the lid daemon, which here finds neither a tool nor mains power).
  std::filesystem::path aplicacion(const std::string& nombre, std::optional<std::string> ejecutableEnInfo) {
    const auto app = carpeta.ruta() / (nombre + ".app");
    const auto ejecutable = app / "Contents/MacOS" / ejecutableEnInfo.value_or(nombre);
    zv::pruebas::copiarEjecutable(ZV_PRUEBA_TAPA, ejecutable);
    if (ejecutableEnInfo) {
      std::ofstream(app / "Contents/Info.plist")
          << "<plist><dict><key>CFBundleExecutable</key><string>" << *ejecutableEnInfo << "</string></dict></plist>";
    }
    return app;
  }

  pl::OpcionesDeProceso opciones() {
    std::filesystem::create_directories(carpeta.ruta() / "nada");
    std::filesystem::create_directories(carpeta.ruta() / "bateria/BAT0");
    std::ofstream(carpeta.ruta() / "bateria/BAT0/type") << "Battery\n";
    return {.carpeta = carpeta.ruta(),
            .entorno = zv::pruebas::entornoCon({{"ZV_CARPETA_DE_HERRAMIENTAS", (carpeta.ruta() / "nada").string()},
                                                {"ZV_RAIZ_DE_ENERGIA", (carpeta.ruta() / "bateria").string()}})};
  }

  static void detener(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  zv::pruebas::CarpetaTemporal carpeta;
};

TEST_F(Open, AbreLaAplicacionAparteYSoloUnaVez) {
  struct Caso {
    std::string nombre;
    std::optional<std::string> ejecutableEnInfo;
    std::string ejecutable;
  };
  // A name with blanks that starts like an option stays a path; the
  // executable is the one the Info.plist names, else the bundle's own name,
  // never one outside Contents/MacOS.
  for (const auto& caso : {Caso{"-Prueba con espacios", "Principal", "Principal"},
                           Caso{"Sin información", std::nullopt, "Sin información"},
                           Caso{"Nombre raro", "../../../Nombre raro", "Nombre raro"}}) {
    const auto app = aplicacion(caso.nombre, caso.ejecutableEnInfo);
    if (caso.ejecutableEnInfo && caso.ejecutable != *caso.ejecutableEnInfo) {
      zv::pruebas::copiarEjecutable(ZV_PRUEBA_TAPA, app / "Contents/MacOS" / caso.ejecutable);
    }
    const auto ejecutable = app / "Contents/MacOS" / caso.ejecutable;

    ASSERT_EQ(correr("open", {caso.nombre + ".app/"}, opciones()), salida(0)) << caso.nombre;
    // open may have ended a moment before its child's exec did.
    ASSERT_TRUE(zv::pruebas::esperarHasta([&] { return !corriendo(ejecutable).empty(); })) << caso.nombre;
    const auto abiertos = corriendo(ejecutable);
    ASSERT_EQ(abiertos.size(), 1u) << caso.nombre;
    const pid_t pid = abiertos[0];
    // Detached: a session of its own and nothing of open's streams.
    EXPECT_EQ(::getsid(pid), pid);
    for (int fd : {0, 1, 2}) {
      EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)),
                "/dev/null");
    }
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), "/");

    // Already running: nothing more is started.
    EXPECT_EQ(correr("open", {app.string()}, opciones()), salida(0));
    EXPECT_EQ(corriendo(ejecutable), abiertos);
    detener(pid);
  }
}

TEST_F(Open, RehusaLoQueNoEsUnaAplicacion) {
  std::filesystem::create_directories(carpeta.ruta() / "Carpeta");
  std::filesystem::create_directories(carpeta.ruta() / "Vacia.app/Contents/MacOS");
  std::ofstream(carpeta.ruta() / "Archivo.app") << "x";
  const auto sinPermiso = aplicacion("Sin permiso", std::nullopt);
  std::filesystem::permissions(sinPermiso / "Contents/MacOS/Sin permiso", std::filesystem::perms::owner_read);
  for (const char* ruta : {"Carpeta", "No existe.app", "Vacia.app", "Archivo.app", "Sin permiso.app"}) {
    EXPECT_EQ(correr("open", {ruta}, opciones()), salida(1)) << ruta;
  }
  EXPECT_EQ(correr("open", {}, opciones()), salida(64));
  EXPECT_EQ(correr("open", {"Vacia.app", "Vacia.app"}, opciones()), salida(64));
}

}  // namespace
