#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <atomic>
#include <fstream>

#include "Plataforma/Procesos/FinDeProceso.h"
#include "Plataforma/Procesos/ListaDeProcesos.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/CarpetaTemporal.h"
#include "comun/HiloPrincipalDePrueba.h"
#include "comun/ProcesosDePrueba.h"

namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using zv::pruebas::esperarFin;
using zv::pruebas::esperarHasta;
using zv::pruebas::leerTexto;

namespace {

pl::ProcesoHijo shell(const std::string& orden, pl::OpcionesDeProceso opciones = {}) {
  return pl::ProcesoHijo("/bin/sh", {"-c", orden}, std::move(opciones));
}

// A listening TCP socket on a free loopback port, without close-on-exec, as
// Asio opens them.
int escucharEnLoopback(std::uint16_t& puerto) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in d{};
  d.sin_family = AF_INET;
  d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  d.sin_port = htons(puerto);
  if (::bind(s, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0 || ::listen(s, 1) != 0) {
    ::close(s);
    return -1;
  }
  socklen_t largo = sizeof d;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&d), &largo);
  puerto = ntohs(d.sin_port);
  return s;
}

TEST(ProcesoHijo, ArrancaLimpioEnUnaSesionPropia) {
  zv::pruebas::CarpetaTemporal carpeta;
  // What a parent may have done to itself: SIGTERM blocked (to read it from a
  // signalfd), SIGUSR1 ignored, a file and a listening socket left open
  // across exec.
  sigset_t term, anterior;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &anterior);
  struct sigaction ignorar {
  }, previa{};
  ignorar.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignorar, &previa);
  const int abierto = ::open("/dev/null", O_RDONLY);
  std::uint16_t puerto = 0;
  const int oyente = escucharEnLoopback(puerto);
  ASSERT_GE(oyente, 0);

  const auto salida = carpeta.ruta() / "salida";
  auto hijo = shell(
      zv::pruebas::guionDeEstadoPropio("SigBlk*|SigIgn*", "salida") + "[ -e /proc/$$/fd/" + std::to_string(abierto) +
          " ] && echo heredado >> salida; "
          "pwd >> salida; echo \"$ZV_PRUEBA\" >> salida; echo fin >> salida; exec sleep 30",
      {.carpeta = carpeta.ruta(), .entorno = std::map<std::string, std::string>{{"ZV_PRUEBA", "uno dos"}}});
  auto lanzado = hijo.lanzar();
  pthread_sigmask(SIG_SETMASK, &anterior, nullptr);
  ::sigaction(SIGUSR1, &previa, nullptr);
  ::close(abierto);
  ::close(oyente);
  ASSERT_TRUE(lanzado) << lanzado.error().message();

  ASSERT_TRUE(esperarHasta([&] { return leerTexto(salida).ends_with("fin\n"); }));
  // glibc leaves its own two signals (32 and 33, which no program may use)
  // ignored in every child it spawns; nothing else is.
  auto texto = leerTexto(salida);
  const auto ignoradas = texto.find("SigIgn:\t0000000180000000\n");
  if (ignoradas != std::string::npos) texto.replace(ignoradas + 8, 16, std::string(16, '0'));
  EXPECT_EQ(texto,
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n" + carpeta.ruta().string() + "\nuno dos\nfin\n");
  EXPECT_EQ(::getsid(hijo.idDelProceso()), hijo.idDelProceso());
  // The parent's port is free again although the child lives on.
  std::uint16_t mismo = puerto;
  const int otra = escucharEnLoopback(mismo);
  EXPECT_GE(otra, 0) << "el hijo heredó el puerto " << puerto;
  if (otra >= 0) ::close(otra);

  EXPECT_TRUE(hijo.corriendo());
  hijo.terminar();
  EXPECT_EQ(hijo.esperar(), (pl::Terminacion{pl::Terminacion::Motivo::senal, SIGTERM}));
  EXPECT_FALSE(hijo.corriendo());
  hijo.terminar();  // harmless once it has ended
}

TEST(ProcesoHijo, DiceComoTerminoOPorQueNoArranco) {
  zv::pruebas::CarpetaTemporal carpeta;
  auto sale = shell("exit 3");
  ASSERT_TRUE(sale.lanzar());
  EXPECT_EQ(sale.esperar(), (pl::Terminacion{pl::Terminacion::Motivo::salida, 3}));
  EXPECT_EQ(sale.terminacion(), sale.esperar());
  EXPECT_EQ(sale.lanzar().error(), std::errc::connection_already_in_progress);

  auto muere = shell("kill -KILL $$");
  ASSERT_TRUE(muere.lanzar());
  EXPECT_EQ(esperarFin(muere), (pl::Terminacion{pl::Terminacion::Motivo::senal, SIGKILL}));

  std::ofstream(carpeta.ruta() / "sin-permiso") << "#!/bin/sh\n";
  struct Caso {
    std::filesystem::path ejecutable;
    std::errc error;
  };
  for (const auto& [ejecutable, error] : {Caso{carpeta.ruta() / "no-existe", std::errc::no_such_file_or_directory},
                                          Caso{carpeta.ruta() / "sin-permiso", std::errc::permission_denied}}) {
    pl::ProcesoHijo p(ejecutable, {});
    auto r = p.lanzar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error) << ejecutable;
    EXPECT_FALSE(p.corriendo());
    EXPECT_EQ(p.idDelProceso(), 0);
    EXPECT_EQ(p.esperar().estado, -1);
  }
}

TEST(ProcesoHijo, UnHijoSoltadoMientrasCorreSeRecogeAlTerminar) {
  pid_t pid = 0;
  {
    auto hijo = shell("exec sleep 30");
    ASSERT_TRUE(hijo.lanzar());
    pid = hijo.idDelProceso();
  }
  ::kill(pid, SIGKILL);
  // Reaped in the background: gone from /proc, not left a zombie.
  EXPECT_TRUE(esperarHasta([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
}

// Runs the main executor and collects the sources' calls.
struct Avisos {
  zv::pruebas::HiloPrincipalDePrueba principal;
  std::atomic<int> cuenta{0};
  std::function<void()> contar() {
    return [this] { ++cuenta; };
  }
  bool llego(int n = 1) {
    return esperarHasta([&] { return cuenta >= n; });
  }
};

TEST(FuenteDeFinDeProceso, AvisaUnaVezAlTerminarAunqueNoSeHayaRecogido) {
  Avisos avisos;
  auto hijo = shell("exec sleep 30");
  ASSERT_TRUE(hijo.lanzar());
  auto fuente = std::make_unique<pl::FuenteDeFinDeProceso>(hijo.idDelProceso(), pl::hiloPrincipal(), avisos.contar());
  auto soltada = std::make_unique<pl::FuenteDeFinDeProceso>(hijo.idDelProceso(), pl::hiloPrincipal(),
                                                            [] { ADD_FAILURE() << "una fuente soltada avisó"; });
  EXPECT_TRUE(pl::procesoExiste(hijo.idDelProceso()));
  asio::post(pl::hiloPrincipal(), [&soltada] { soltada.reset(); });
  ::kill(hijo.idDelProceso(), SIGKILL);  // a zombie from here on: not waited for
  EXPECT_TRUE(avisos.llego());
  EXPECT_TRUE(pl::procesoExiste(hijo.idDelProceso()));  // signal 0 still finds it
  hijo.esperar();
  EXPECT_FALSE(pl::procesoExiste(hijo.idDelProceso()));
  // Already gone at the start: told all the same.
  pl::FuenteDeFinDeProceso tardia(hijo.idDelProceso(), pl::hiloPrincipal(), avisos.contar());
  EXPECT_TRUE(avisos.llego(2));
  EXPECT_TRUE(pl::esperarInactividad());
  EXPECT_EQ(avisos.cuenta, 2);
  asio::post(pl::hiloPrincipal(), [&fuente] { fuente.reset(); });
  EXPECT_TRUE(pl::esperarInactividad());

  EXPECT_THROW(pl::FuenteDeFinDeProceso(0, pl::hiloPrincipal(), [] {}), std::invalid_argument);
  EXPECT_THROW(pl::FuenteDeFinDeProceso(-1, pl::hiloPrincipal(), [] {}), std::invalid_argument);
}

TEST(FuenteDeFinDeProceso, SinPidfdSondeaConLaSenalCero) {
  Avisos avisos;
  pl::FuenteDeFinDeProceso::simularSinPidfd(true);
  auto hijo = shell("exec sleep 30");
  ASSERT_TRUE(hijo.lanzar());
  pl::FuenteDeFinDeProceso fuente(hijo.idDelProceso(), pl::hiloPrincipal(), avisos.contar());
  pl::FuenteDeFinDeProceso::simularSinPidfd(false);
  std::this_thread::sleep_for(3 * pl::FuenteDeFinDeProceso::intervaloSinPidfd);
  EXPECT_EQ(avisos.cuenta, 0);
  hijo.terminar();
  hijo.esperar();
  EXPECT_TRUE(avisos.llego());
}

TEST(ListaDeProcesos, CuentaLlenaYDaLaRutaDelEjecutable) {
  const int n = pl::listarTodosLosProcesos(nullptr, 0);
  ASSERT_GT(n, 0);
  std::vector<int> ids(static_cast<std::size_t>(n) + 64);
  const int c = pl::listarTodosLosProcesos(ids.data(), static_cast<int>(ids.size() * sizeof(int)));
  ASSERT_GT(c, 0);
  ids.resize(static_cast<std::size_t>(c));
  EXPECT_NE(std::ranges::find(ids, ::getpid()), ids.end());
  // A buffer too small is filled, not overrun.
  std::array<int, 3> pocos{-7, -7, -7};
  EXPECT_EQ(pl::listarTodosLosProcesos(pocos.data(), 2 * sizeof(int)), 2);
  EXPECT_EQ(pocos[2], -7);

  std::array<char, 4096> ruta{};
  const int largo = pl::rutaDelProceso(::getpid(), ruta.data(), ruta.size());
  ASSERT_GT(largo, 0);
  EXPECT_EQ(std::string(ruta.data()), std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(pl::ejecutableDelProceso(::getpid()), std::filesystem::read_symlink("/proc/self/exe"));
  std::array<char, 8> corta{};
  EXPECT_EQ(pl::rutaDelProceso(::getpid(), corta.data(), corta.size()), 0);
  EXPECT_EQ(pl::rutaDelProceso(0, ruta.data(), ruta.size()), 0);

  auto hijo = shell("exit 0");
  ASSERT_TRUE(hijo.lanzar());
  hijo.esperar();
  EXPECT_EQ(pl::rutaDelProceso(hijo.idDelProceso(), ruta.data(), ruta.size()), 0);
}

TEST(ListaDeProcesos, UnHijoQueAunNoHizoExecNoCuentaComoOtroProcesoDelEjecutable) {
  const auto propio = std::filesystem::read_symlink("/proc/self/exe");
  int canal[2];
  ASSERT_EQ(::pipe(canal), 0);
  // A fork that stays before its exec: only async-signal-safe calls.
  const pid_t copia = ::fork();
  if (copia == 0) {
    char c;
    ::close(canal[1]);
    [[maybe_unused]] auto leido = ::read(canal[0], &c, 1);
    ::_exit(0);
  }
  ::close(canal[0]);
  ASSERT_GT(copia, 0);
  EXPECT_EQ(pl::ejecutableDelProceso(copia), propio);
  const auto procesos = pl::procesosDelEjecutable(propio);
  EXPECT_NE(std::ranges::find(procesos, ::getpid()), procesos.end());
  EXPECT_EQ(std::ranges::find(procesos, copia), procesos.end());
  ::close(canal[1]);
  ::waitpid(copia, nullptr, 0);

  // Once a child has run its program, it counts.
  zv::pruebas::CarpetaTemporal carpeta;
  const auto durmiente = carpeta.ruta() / "durmiente";
  zv::pruebas::copiarEjecutable("/bin/sleep", durmiente);
  pl::ProcesoHijo hijo(durmiente, {"30"});
  ASSERT_TRUE(hijo.lanzar());
  // The launch may return a moment before the exec has ended.
  EXPECT_TRUE(zv::pruebas::esperarHasta(
      [&] { return pl::procesosDelEjecutable(durmiente) == std::vector<pid_t>{hijo.idDelProceso()}; }));
  hijo.terminar();
  hijo.esperar();
}

// A copy of the shell that keeps starting children: each one shows the
// shell's executable from its fork until its exec (which either runs
// another program or fails and ends the child). Listed at any moment of
// that, none of them is a second copy of the shell.
TEST(ListaDeProcesos, LosHijosDeUnaCopiaEnCaminoASuExecNoCuentanNuncaComoCopias) {
  zv::pruebas::CarpetaTemporal carpeta;
  const auto copia = carpeta.ruta() / "sh";
  zv::pruebas::copiarEjecutable("/bin/sh", copia);
  pl::ProcesoHijo lanzador(copia, {"-c", "while :; do /bin/true; ./no-existe 2>/dev/null; done"},
                           {.carpeta = carpeta.ruta(), .entorno = std::nullopt, .salidasNulas = true});
  ASSERT_TRUE(lanzador.lanzar());
  const std::vector<pid_t> solo{lanzador.idDelProceso()};
  EXPECT_TRUE(esperarHasta([&] { return pl::procesosDelEjecutable(copia) == solo; }));
  int otros = 0;
  for (int i = 0; i < 2000; ++i) {
    if (pl::procesosDelEjecutable(copia) != solo) ++otros;
  }
  EXPECT_EQ(otros, 0);
  lanzador.terminar();
  lanzador.esperar();
}

TEST(ListaDeProcesos, UnEjecutableBorradoLlevaLaMarcaDelNucleo) {
  zv::pruebas::CarpetaTemporal carpeta;
  const auto copia = carpeta.ruta() / "durmiente";
  zv::pruebas::copiarEjecutable("/bin/sleep", copia);
  pl::ProcesoHijo hijo(copia, {"30"});
  ASSERT_TRUE(hijo.lanzar());
  EXPECT_EQ(pl::ejecutableDelProceso(hijo.idDelProceso()), copia);
  std::filesystem::remove(copia);
  EXPECT_EQ(pl::ejecutableDelProceso(hijo.idDelProceso()), copia.string() + " (deleted)");
  hijo.terminar();
  hijo.esperar();
}

}  // namespace
