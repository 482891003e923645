// The monitor watcher started and stopped by the host, with real processes:
// the real watcher copied into a bundle of the test's own (a copy, not a
// link, so that it finds that bundle and not the build's), and an opener
// that notes whether it ran. Last, the promise the watcher exists for: a
// host killed while its monitors are off comes back and switches them on.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Anfitrion/Pantallas/VigiaDeMonitores.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CarpetaTemporal.h"
#include "comun/ProcesosDePrueba.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
namespace pl = plataforma;
using namespace std::chrono_literals;
using pruebas::esperarHasta;
using pruebas::existe;
using pruebas::leerTexto;

std::vector<std::string> lineaDeOrdenes(pid_t pid) {
  const auto texto = leerTexto("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> partes;
  std::string parte;
  for (char c : texto) {
    if (c == '\0') {
      partes.push_back(parte);
      parte.clear();
    } else {
      parte += c;
    }
  }
  return partes;
}

bool esZombi(pid_t pid) { return pruebas::estadoDeProceso(pid, "State").value_or("").starts_with("Z"); }

// Reaps `pid` when it is (or becomes) this process's child; true once it is
// gone.
bool esperarQueTermine(pid_t pid, int* estado = nullptr) {
  return esperarHasta([&] { return ::waitpid(pid, estado, WNOHANG) == pid || !existe(pid); });
}

// The descriptor targets of a process ("socket:[123]", "/dev/null", ...).
std::vector<std::string> descriptores(pid_t pid) {
  std::vector<std::string> r;
  std::error_code e;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e))
    r.push_back(fs::read_symlink(fd.path(), e).string());
  return r;
}

std::vector<pid_t> hijosZombis() {
  std::vector<pid_t> r;
  for (const auto& p : fs::directory_iterator("/proc")) {
    const auto nombre = p.path().filename().string();
    if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto estado = pruebas::estadoDeProceso(std::stoi(nombre), "State");
    const auto padre = pruebas::estadoDeProceso(std::stoi(nombre), "PPid");
    if (estado && padre && estado->starts_with("Z") && std::stoi(*padre) == ::getpid()) r.push_back(std::stoi(nombre));
  }
  return r;
}

bool esVigia(pid_t pid) { return pruebas::estadoDeProceso(pid, "Name") == "zv-vesk-vigia"; }

class LanzadorDelVigia : public ::testing::Test {
 protected:
  LanzadorDelVigia() {
    pruebas::copiarEjecutable(ZV_PRUEBA_VIGIA, vigia());
    pruebas::escribirGuion(carpeta.ruta() / "herramientas/open", "echo \"$@\" >> '" + abierto().string() + "'\n");
    ::setenv("ZV_CARPETA_DE_HERRAMIENTAS", (carpeta.ruta() / "herramientas").c_str(), 1);
    anterior = pl::Paquete::principal().ruta();
    pl::Paquete::fijarPrincipal(paquete());
  }
  ~LanzadorDelVigia() override {
    quitarVigia();
    ::unsetenv("ZV_CARPETA_DE_HERRAMIENTAS");
    pl::Paquete::fijarPrincipal(anterior);
  }

  fs::path paquete() const { return carpeta.ruta() / "ZV Vesk Lintrel.app"; }
  fs::path vigia() const { return paquete() / "Contents/MacOS/zv-vesk-vigia"; }
  fs::path abierto() const { return carpeta.ruta() / "abierto"; }
  static pid_t pidDelVigia() { return procesoDelVigia() ? procesoDelVigia()->idDelProceso() : 0; }

  pruebas::CarpetaTemporal carpeta;
  std::optional<fs::path> anterior;
  pl::SumideroDeRegistro registro;
};

TEST_F(LanzadorDelVigia, ArrancaUnoSoloConElPidYElPaquete) {
  lanzarVigia();
  const pid_t pid = pidDelVigia();
  ASSERT_GT(pid, 0);
  EXPECT_NE(pid, ::getpid());
  // The launch returns before the child's exec has laid out its arguments.
  const std::vector<std::string> esperada{vigia().string(), std::to_string(::getpid()), paquete().string()};
  EXPECT_TRUE(esperarHasta([&] { return lineaDeOrdenes(pid) == esperada; }))
      << testing::PrintToString(lineaDeOrdenes(pid));
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"Vigía de los monitores corriendo (" + std::to_string(pid) + ")"});

  // While it runs, nothing more is started and nothing is logged.
  registro.vaciar();
  lanzarVigia();
  EXPECT_EQ(pidDelVigia(), pid);
  EXPECT_TRUE(registro.textos().empty());
}

TEST_F(LanzadorDelVigia, QuitarloLoTerminaSinAbrirNada) {
  quitarVigia();  // nothing launched: nothing happens
  EXPECT_TRUE(registro.textos().empty());

  lanzarVigia();
  const pid_t primero = pidDelVigia();
  // Stopped once its SIGTERM source is set up, as in use.
  ASSERT_TRUE(esperarHasta([&] { return pruebas::senalBloqueada(primero, SIGTERM); }));
  registro.vaciar();
  quitarVigia();
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"Vigía de los monitores quitado"});
  EXPECT_FALSE(procesoDelVigia());
  EXPECT_TRUE(esperarQueTermine(primero));
  registro.vaciar();
  quitarVigia();
  EXPECT_TRUE(registro.textos().empty());

  // A new one after that; one that has already ended is still let go with
  // its line.
  lanzarVigia();
  const pid_t segundo = pidDelVigia();
  ASSERT_GT(segundo, 0);
  EXPECT_TRUE(procesoDelVigia()->corriendo());
  ::kill(segundo, SIGKILL);
  ASSERT_TRUE(esperarHasta([&] { return esZombi(segundo); }));
  registro.vaciar();
  quitarVigia();
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"Vigía de los monitores quitado"});
  EXPECT_FALSE(existe(segundo));  // reaped, not signalled
  EXPECT_FALSE(fs::exists(abierto()));
}

TEST_F(LanzadorDelVigia, SinEjecutableOSinPermisoLoDiceYReintentaLaProximaVez) {
  // Missing from the bundle.
  fs::rename(vigia(), carpeta.ruta() / "guardado");
  lanzarVigia();
  EXPECT_EQ(registro.textos(), std::vector<std::string>{"No está el vigía de los monitores en la app"});
  EXPECT_FALSE(procesoDelVigia());
  fs::rename(carpeta.ruta() / "guardado", vigia());

  // One that ran and ended is kept through a failed launch.
  lanzarVigia();
  const pid_t viejo = pidDelVigia();
  ::kill(viejo, SIGKILL);
  ASSERT_TRUE(esperarHasta([&] { return esZombi(viejo); }));
  fs::permissions(vigia(), fs::perms(0644));
  registro.vaciar();
  lanzarVigia();
  EXPECT_EQ(registro.textos(),
            std::vector<std::string>{"No se pudo lanzar el vigía de los monitores: Permission denied"});
  ASSERT_TRUE(procesoDelVigia());
  EXPECT_EQ(pidDelVigia(), viejo);

  fs::permissions(vigia(), fs::perms(0755));
  lanzarVigia();
  EXPECT_NE(pidDelVigia(), viejo);
  EXPECT_TRUE(procesoDelVigia()->corriendo());
}

TEST_F(LanzadorDelVigia, ElVigiaNoHeredaNadaDelAnfitrion) {
  // The host blocks its termination signals and holds a listening socket
  // that is not closed on exec.
  const int escucha = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in direccion{};
  direccion.sin_family = AF_INET;
  direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(escucha, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion), 0);
  ASSERT_EQ(::listen(escucha, 4), 0);
  socklen_t largo = sizeof direccion;
  ::getsockname(escucha, reinterpret_cast<sockaddr*>(&direccion), &largo);
  const auto socketDelAnfitrion = fs::read_symlink("/proc/self/fd/" + std::to_string(escucha)).string();
  sigset_t fin, antes;
  sigemptyset(&fin);
  sigaddset(&fin, SIGTERM);
  sigaddset(&fin, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &fin, &antes);

  // A stand-in that notes its mask before anything could change it, then
  // becomes a plain sleep.
  const auto marca = carpeta.ruta() / "mascara";
  const auto real = carpeta.ruta() / "vigia-real";
  fs::rename(vigia(), real);
  pruebas::escribirGuion(vigia(), pruebas::guionDeEstadoPropio("SigBlk*", "'" + marca.string() + ".tmp'") + "mv '" +
                                      marca.string() + ".tmp' '" + marca.string() +
                                      "'\n"
                                      "exec sleep 600\n");
  lanzarVigia();
  const pid_t falso = pidDelVigia();
  ASSERT_TRUE(esperarHasta([&] { return fs::exists(marca); }));
  EXPECT_EQ(leerTexto(marca), "SigBlk:\t0000000000000000\n");
  ASSERT_TRUE(esperarHasta([&] {
    const auto orden = lineaDeOrdenes(falso);
    return !orden.empty() && orden.front() == "sleep";
  }));
  // Only the standard three, once the loader has closed what it reads.
  EXPECT_TRUE(esperarHasta([&] { return descriptores(falso).size() == 3; }, 2s)) << descriptores(falso).size();
  quitarVigia();

  // The real watcher holds only its own descriptors, and once the host's
  // socket is closed its port is free again while the watcher lives.
  fs::rename(real, vigia());
  lanzarVigia();
  const pid_t pid = pidDelVigia();
  ASSERT_TRUE(esperarHasta([&] { return pruebas::senalBloqueada(pid, SIGTERM); }));
  ::pthread_sigmask(SIG_SETMASK, &antes, nullptr);
  for (const auto& d : descriptores(pid)) EXPECT_NE(d, socketDelAnfitrion);
  ::close(escucha);
  const int otra = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(otra, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion), 0) << std::strerror(errno);
  ::close(otra);
  EXPECT_TRUE(procesoDelVigia()->corriendo());
}

TEST_F(LanzadorDelVigia, NoQuedanZombis) {
  std::vector<pid_t> vigias;
  for (int i = 0; i < 5; ++i) {
    lanzarVigia();
    vigias.push_back(pidDelVigia());
    quitarVigia();
  }
  for (pid_t pid : vigias) EXPECT_TRUE(esperarHasta([&] { return !existe(pid); })) << pid;
  // Other tests' children are reaped on their own time, so only watchers
  // count, and each is given the time to be reaped.
  EXPECT_TRUE(esperarHasta([] { return std::ranges::none_of(hijosZombis(), esVigia); }))
      << testing::PrintToString(hijosZombis());
  EXPECT_FALSE(fs::exists(abierto()));
}

// --- The crash-safe restore ------------------------------------------------

class RestauracionTrasUnaCaida : public ::testing::Test {
 protected:
  // Reopened hosts outlive the opener and come back to this process, which
  // reaps them; so does the watcher of a killed host.
  RestauracionTrasUnaCaida() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pruebas::copiarEjecutable(ZV_PRUEBA_ANFITRION_FICTICIO, paquete() / "Contents/MacOS/ZV Vesk Lintrel");
    pruebas::copiarEjecutable(ZV_PRUEBA_VIGIA, paquete() / "Contents/MacOS/zv-vesk-vigia");
    fs::create_directories(marcas());
  }
  ~RestauracionTrasUnaCaida() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  fs::path paquete() const { return carpeta.ruta() / "ZV Vesk Lintrel.app"; }
  fs::path hogar() const { return carpeta.ruta() / "hogar"; }
  fs::path marcas() const { return carpeta.ruta() / "marcas"; }
  fs::path estadoDePantallas() const { return carpeta.ruta() / "pantallas.json"; }
  fs::path preferencias() const { return hogar() / ".config/dev.quillomar.veltan/preferencias.json"; }
  fs::path diario() const { return hogar() / "Library/Logs/ZV Veltan/ZV Vesk Lintrel.log"; }

  pl::ProcesoHijo anfitrion(const fs::path& herramientas) {
    return pl::ProcesoHijo(paquete() / "Contents/MacOS/ZV Vesk Lintrel", {"apagar"},
                           {.carpeta = std::nullopt,
                            .entorno = pruebas::entornoCon({{"HOME", hogar().string()},
                                                            {"XDG_CONFIG_HOME", (hogar() / ".config").string()},
                                                            {"ZV_ESTADO_DE_PANTALLAS", estadoDePantallas().string()},
                                                            {"ZV_CARPETA_DE_HERRAMIENTAS", herramientas.string()},
                                                            {"ZV_PRUEBA_MARCAS", marcas().string()}}),
                            .salidasNulas = true});
  }
  // The pids in a marker, once it is there.
  std::vector<pid_t> marca(const std::string& nombre) {
    std::vector<pid_t> pids;
    if (!esperarHasta([&] { return fs::exists(marcas() / nombre); }, 20s)) return pids;
    std::istringstream texto(leerTexto(marcas() / nombre));
    for (pid_t p; texto >> p;) pids.push_back(p);
    return pids;
  }
  // Whether the built-in display is switched on in the simulated Mac's state.
  std::optional<bool> integradaHabilitada() { return pruebas::pantallaHabilitada(estadoDePantallas(), 1); }
  nlohmann::json defaults() {
    auto j = nlohmann::json::parse(leerTexto(preferencias()), nullptr, false);
    return j.is_discarded() ? nlohmann::json::object() : j;
  }

  pruebas::CarpetaTemporal carpeta;
};

TEST_F(RestauracionTrasUnaCaida, ElAnfitrionMatadoVuelveYPrendeLosMonitores) {
  auto host = anfitrion(ZV_PRUEBA_HERRAMIENTAS);
  ASSERT_TRUE(host.lanzar());
  const auto apagado = marca("apagado");
  ASSERT_EQ(apagado.size(), 2u) << "el anfitrión no apagó los monitores";
  const pid_t vigia = apagado[1];
  ASSERT_GT(vigia, 0);
  EXPECT_EQ(integradaHabilitada(), false);
  EXPECT_EQ(defaults()["monitoresApagados"], nlohmann::json::array({1}));

  ::kill(host.idDelProceso(), SIGKILL);
  host.esperar();

  // The watcher reopens the host through the opener and ends with 0; the
  // new host's start-up switches the display back on and clears the record.
  const auto arrancado = marca("arrancado");
  ASSERT_EQ(arrancado.size(), 1u) << "el vigía no reabrió el anfitrión";
  const pid_t nuevo = arrancado[0];
  int estado = -1;
  ASSERT_TRUE(esperarHasta([&] { return ::waitpid(vigia, &estado, WNOHANG) == vigia; }));
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
  EXPECT_TRUE(esperarHasta([&] {
    const auto d = defaults();
    return !d.contains("monitoresApagados") && !d.contains("monitoresApagadosUUID");
  }));
  EXPECT_EQ(integradaHabilitada(), true);
  EXPECT_TRUE(esperarHasta([&] {
    const auto texto = leerTexto(diario());
    return texto.find("Monitores restaurados (1 apagados, 0 en espejo): 0") != std::string::npos &&
           texto.find("Después de prender: 1 de 1 monitores en línea; faltan []") != std::string::npos;
  })) << leerTexto(diario());

  ::kill(nuevo, SIGTERM);
  EXPECT_TRUE(esperarQueTermine(nuevo));
}

TEST_F(RestauracionTrasUnaCaida, UnaParadaNormalNoReabreNada) {
  const auto abierto = carpeta.ruta() / "abierto";
  pruebas::escribirGuion(carpeta.ruta() / "herramientas/open", "echo \"$@\" >> '" + abierto.string() + "'\n");
  auto host = anfitrion(carpeta.ruta() / "herramientas");
  ASSERT_TRUE(host.lanzar());
  const auto apagado = marca("apagado");
  ASSERT_EQ(apagado.size(), 2u) << "el anfitrión no apagó los monitores";

  ::kill(host.idDelProceso(), SIGTERM);
  EXPECT_EQ(pruebas::esperarFin(host), (pl::Terminacion{pl::Terminacion::Motivo::salida, 0}));
  // The watcher is gone without opening anything (it would have waited for
  // the opener), and the quit steps switched the display back on.
  EXPECT_TRUE(esperarQueTermine(apagado[1]));
  EXPECT_FALSE(fs::exists(abierto));
  EXPECT_EQ(integradaHabilitada(), true);
}

}  // namespace
}  // namespace zv
