// The monitor watcher, run as the host runs it: a real process with its
// command line, SIGTERM and its exit status. Its opener is a script in a tool
// folder of the test's own, which notes its arguments and signal mask.

#include <gtest/gtest.h>
#include <signal.h>

#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/CarpetaTemporal.h"
#include "comun/ProcesosDePrueba.h"

namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using zv::pruebas::esperarFin;
using zv::pruebas::esperarHasta;
using zv::pruebas::leerTexto;

namespace {

const pl::Terminacion salidaCero{pl::Terminacion::Motivo::salida, 0};
const pl::Terminacion usoIncorrecto{pl::Terminacion::Motivo::salida, 64};

class Vigia : public ::testing::Test {
 protected:
  Vigia() {
    // One line with the count of arguments, one per argument, then its mask;
    // "fin" once it has slept as told.
    zv::pruebas::escribirGuion(herramientas() / "open", "r='" + registro().string() +
                                                            "'\n"
                                                            "echo \"$#\" >> \"$r\"\n"
                                                            "for a in \"$@\"; do echo \"$a\" >> \"$r\"; done\n" +
                                                            zv::pruebas::guionDeEstadoPropio("SigBlk*", "\"$r\"") +
                                                            "sleep \"${ZV_PRUEBA_ESPERA:-0}\"\n"
                                                            "echo fin >> \"$r\"\n"
                                                            "exit \"${ZV_PRUEBA_ESTADO:-0}\"\n");
  }

  std::filesystem::path herramientas() const { return carpeta.ruta() / "herramientas"; }
  std::filesystem::path registro() const { return carpeta.ruta() / "abierto"; }

  pl::ProcesoHijo vigia(std::vector<std::string> argumentos, std::map<std::string, std::string> entorno = {}) {
    if (!entorno.contains("ZV_CARPETA_DE_HERRAMIENTAS")) {
      entorno["ZV_CARPETA_DE_HERRAMIENTAS"] = herramientas().string();
    }
    return pl::ProcesoHijo(
        ZV_PRUEBA_VIGIA, std::move(argumentos),
        {.carpeta = std::nullopt, .entorno = zv::pruebas::entornoCon(entorno), .salidasNulas = true});
  }

  // A process for the watcher to watch, which the test does not reap while
  // the watcher runs.
  pl::ProcesoHijo anfitrion() {
    pl::ProcesoHijo p("/bin/sleep", {"30"});
    EXPECT_TRUE(p.lanzar());
    return p;
  }

  // Ready once SIGTERM is blocked: from then on it reaches the signalfd.
  static bool listo(const pl::ProcesoHijo& p) {
    return esperarHasta([&] { return zv::pruebas::senalBloqueada(p.idDelProceso(), SIGTERM); });
  }

  zv::pruebas::CarpetaTemporal carpeta;
  const std::string paquete = "/Aplicaciones de prueba/ZV Vesk Lintrel.app";
};

TEST_F(Vigia, UnaLineaDeOrdenesIncorrectaSale64SinAbrirNada) {
  auto host = anfitrion();
  const auto vivo = std::to_string(host.idDelProceso());
  const std::vector<std::vector<std::string>> casos = {
      {},
      {vivo},
      {vivo, paquete, "de más"},
      {" " + vivo, paquete},
      {vivo + " ", paquete},
      {vivo + "a", paquete},
      {"0x10", paquete},
      {"", paquete},
      {"+", paquete},
      {"-", paquete},
      {"+-5", paquete},
      {"2147483648", paquete},
      {"-2147483649", paquete},
      {"99999999999999999999999", paquete},
      // No single process: 0 is the caller's group, -1 every process.
      {"0", paquete},
      {"-1", paquete},
      {"-2147483648", paquete},
  };
  for (const auto& argumentos : casos) {
    auto v = vigia(argumentos);
    ASSERT_TRUE(v.lanzar());
    EXPECT_EQ(esperarFin(v), usoIncorrecto) << ::testing::PrintToString(argumentos);
  }
  EXPECT_FALSE(std::filesystem::exists(registro()));
  host.terminar();
}

TEST_F(Vigia, SigtermLoTerminaConCeroSinAbrir) {
  auto host = anfitrion();
  // A sign before the digits is accepted.
  auto v = vigia({"+" + std::to_string(host.idDelProceso()), paquete});
  ASSERT_TRUE(v.lanzar());
  ASSERT_TRUE(listo(v));
  EXPECT_EQ(zv::pruebas::estadoDeProceso(v.idDelProceso(), "Threads"), "1");
  EXPECT_TRUE(v.corriendo());
  v.terminar();
  EXPECT_EQ(esperarFin(v), salidaCero);
  EXPECT_FALSE(std::filesystem::exists(registro()));
  EXPECT_TRUE(host.corriendo());
  host.terminar();
}

TEST_F(Vigia, AlTerminarElAnfitrionLoReabreUnaVezYEsperaAlAbridor) {
  auto host = anfitrion();
  auto v = vigia({std::to_string(host.idDelProceso()), paquete}, {{"ZV_PRUEBA_ESPERA", "0.3"}});
  ASSERT_TRUE(v.lanzar());
  ASSERT_TRUE(listo(v));
  ::kill(host.idDelProceso(), SIGKILL);  // left a zombie: the test does not reap it yet
  const auto fin = esperarFin(v);
  // The opener had finished before the watcher ended.
  const auto abierto = leerTexto(registro());
  EXPECT_EQ(fin, salidaCero);
  EXPECT_EQ(abierto, "1\n" + paquete + "\nSigBlk:\t0000000000000000\nfin\n");
  host.esperar();
}

TEST_F(Vigia, UnAnfitrionQueYaNoEstaSeReabreEnSeguida) {
  auto host = anfitrion();
  host.terminar();
  host.esperar();
  const auto ido = std::to_string(host.idDelProceso());
  struct Caso {
    const char* nombre;
    std::map<std::string, std::string> entorno;
    std::string abierto;
  };
  const std::vector<Caso> casos = {
      {"el abridor funciona", {}, "1\n" + paquete + "\nSigBlk:\t0000000000000000\nfin\n"},
      {"el abridor falla", {{"ZV_PRUEBA_ESTADO", "1"}}, "1\n" + paquete + "\nSigBlk:\t0000000000000000\nfin\n"},
      {"no hay abridor", {{"ZV_CARPETA_DE_HERRAMIENTAS", (carpeta.ruta() / "vacia").string()}}, ""},
  };
  for (const auto& caso : casos) {
    std::filesystem::remove(registro());
    auto v = vigia({ido, paquete}, caso.entorno);
    ASSERT_TRUE(v.lanzar());
    EXPECT_EQ(esperarFin(v), salidaCero) << caso.nombre;
    EXPECT_EQ(leerTexto(registro()), caso.abierto) << caso.nombre;
  }
}

}  // namespace
