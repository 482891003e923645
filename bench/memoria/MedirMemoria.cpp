// Measures the host program's resident memory over a long life, as a
// menu-bar host lives it: viewers taking the Mac over from each other (a new
// one connects and answers while another streams, so the streaming session
// is told it was taken and closed), and viewers that leave and come back.
// Each figure is the resident size while the host is idle: every session
// has reported its end and the process has settled. Run by
// scripts/medir_memoria.sh inside a network namespace of its own; prints one
// line per figure.
//
//   medir_memoria <host program> [VARIABLE=value ...]
//
// Variables given after the program are added to the host's environment
// (GLIBC_TUNABLES=..., to compare allocator settings). With ZV_MEDIR_PAUSA
// set to a number of seconds, the idle host waits that long after each
// figure, with its process id printed, for gdb or heaptrack to look in.
// ZV_MEDIR=relevos or ZV_MEDIR=reconexiones runs one half alone.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Nucleo/Red/Llavero.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "bench/Figuras.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/PuertosDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace {

namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using zv::medidas::figura;
using zv::medidas::lineasDelRegistro;
using zv::pruebas::VisorDePrueba;

constexpr std::uint16_t puerto = zv::puertoDePresentacion;
// Frames a viewer decodes before the next one comes: it is streaming. The
// simulated Mac's screen stands still, so after the first frame the encoder
// repeats it about once a second.
constexpr std::size_t cuadrosPorVisor = 3;

std::string mib(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.0f MiB", v);
  return b;
}

pl::OpcionesDeProceso opciones(const std::map<std::string, std::string>& entorno) {
  pl::OpcionesDeProceso o;
  o.entorno = zv::pruebas::entornoCon(entorno);
  return o;
}

struct Anfitrion {
  pl::ProcesoHijo proceso;
  bool listo = false;
  std::string codigo;
  // Sessions that reported their end before this host's first one.
  int terminadasAntes = lineasDelRegistro("La sesión terminó");
  int sesiones = 0;

  Anfitrion(const std::string& programa, const std::map<std::string, std::string>& entorno)
      : proceso(programa, {}, opciones(entorno)) {
    if (!proceso.lanzar()) return;
    listo = zv::pruebas::esperarHasta([] { return zv::pruebas::seEscuchaEn(puerto); }, 20s);
    codigo = zv::Llavero::leer("codigo-de-emparejamiento").value_or("");
  }
  ~Anfitrion() {
    proceso.terminar();
    proceso.esperar();
  }
  pid_t pid() const { return proceso.idDelProceso(); }

  // A viewer of its own name (two greetings alike, signed in the same
  // second, are one record to the host) that has connected and decoded
  // frames; null when it did not.
  std::unique_ptr<VisorDePrueba> visorQueMira() {
    static int veces = 0;
    VisorDePrueba::Opciones o;
    o.codigo = codigo;
    o.nombre = "iPad de medida " + std::to_string(++veces);
    auto visor = std::make_unique<VisorDePrueba>(puerto, o);
    ++sesiones;
    if (!visor->conectar(30s) || !visor->cuadros[0].sumidero.esperar(cuadrosPorVisor, 20s)) return nullptr;
    return visor;
  }

  // Every session has reported its end and the resident size and the
  // number of threads have stayed put for two seconds; then the resident
  // size in MiB.
  double residenteEnReposo() {
    zv::pruebas::esperarHasta([&] { return lineasDelRegistro("La sesión terminó") - terminadasAntes >= sesiones; },
                              60s);
    double residente = zv::pruebas::residenteMiB(pid());
    long hilos = zv::pruebas::hilosDe(pid());
    auto quieto = Reloj::now();
    for (const auto fin = Reloj::now() + 30s; Reloj::now() < fin && Reloj::now() - quieto < 2s;) {
      std::this_thread::sleep_for(100ms);
      const double r = zv::pruebas::residenteMiB(pid());
      const long h = zv::pruebas::hilosDe(pid());
      if (std::abs(r - residente) > 1 || h != hilos) quieto = Reloj::now();
      residente = r;
      hilos = h;
    }
    return residente;
  }
};

void pausa(pid_t pid) {
  const char* segundos = std::getenv("ZV_MEDIR_PAUSA");
  if (!segundos) return;
  std::cout << "(pausa de " << segundos << " s; anfitrión " << pid << ")" << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(segundos)));
}

// Take-overs: a viewer streams, the next one connects and answers, the
// first is told and closed, and so on; at each mark the last viewer leaves
// and the idle host is read.
void medirRelevos(const std::string& programa, const std::map<std::string, std::string>& entorno) {
  Anfitrion anfitrion(programa, entorno);
  if (!anfitrion.listo) {
    figura("anfitrión", "no llegó a escuchar");
    return;
  }
  const double alEmpezar = anfitrion.residenteEnReposo();
  figura("relevos: en reposo al empezar", mib(alEmpezar));
  int relevos = 0, fallidos = 0;
  std::size_t cuadros = 0;
  std::map<int, double> enReposo;
  for (int marca : {10, 20, 60}) {
    auto actual = anfitrion.visorQueMira();
    if (!actual) ++fallidos;
    const auto inicio = Reloj::now();
    for (; relevos < marca; ++relevos) {
      auto nuevo = anfitrion.visorQueMira();
      if (!nuevo) {
        ++fallidos;
        continue;
      }
      if (actual) {
        // The host closes the session it replaced a moment after telling it.
        if (!actual->esperarMensaje<zv::Mensaje::SesionTomada>(10s) || !actual->controlCerrado(10s)) ++fallidos;
        cuadros += actual->cuadros[0].sumidero.cantidad();
      }
      actual = std::move(nuevo);
    }
    if (actual) cuadros += actual->cuadros[0].sumidero.cantidad();
    actual.reset();
    const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    enReposo[marca] = anfitrion.residenteEnReposo();
    char tiempo[64];
    std::snprintf(tiempo, sizeof tiempo, " (tramo en %.0f s)", segundos);
    figura("relevos: en reposo tras " + std::to_string(marca), mib(enReposo[marca]) + tiempo);
    pausa(anfitrion.pid());
  }
  figura("relevos: cuadros decodificados por los visores, visores fallidos",
         std::to_string(cuadros) + ", " + std::to_string(fallidos));
  char razon[64];
  std::snprintf(razon, sizeof razon, "%.2f", enReposo[60] / enReposo[10]);
  figura("relevos: razón 60/10 (meta: a lo sumo 1.5; en reposo tras 60 bajo 300 MiB)", razon);
  figura("relevos: hilos en reposo al final", std::to_string(zv::pruebas::hilosDe(anfitrion.pid())));
}

// Plain sessions: a viewer connects, streams and leaves; the next comes
// once the host is idle again.
void medirReconexiones(const std::string& programa, const std::map<std::string, std::string>& entorno) {
  Anfitrion anfitrion(programa, entorno);
  if (!anfitrion.listo) {
    figura("anfitrión", "no llegó a escuchar");
    return;
  }
  double tras10 = 0, tras100 = 0;
  int fallidos = 0;
  for (int i = 1; i <= 100; ++i) {
    if (!anfitrion.visorQueMira()) ++fallidos;
    if (i == 10) {
      tras10 = anfitrion.residenteEnReposo();
      pausa(anfitrion.pid());
    }
    if (i == 100) {
      tras100 = anfitrion.residenteEnReposo();
      pausa(anfitrion.pid());
    }
  }
  char razon[64];
  std::snprintf(razon, sizeof razon, "%.2f", tras100 / tras10);
  figura("reconexiones: en reposo tras 10, tras 100, razón (meta: a lo sumo 1.5)",
         mib(tras10) + ", " + mib(tras100) + ", " + razon + " (visores fallidos: " + std::to_string(fallidos) + ")");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "uso: medir_memoria <programa del anfitrión> [VARIABLE=valor ...]\n";
    return 2;
  }
  std::map<std::string, std::string> entorno;
  for (int i = 2; i < argc; ++i) {
    const std::string par = argv[i];
    const auto igual = par.find('=');
    if (igual == std::string::npos) {
      std::cerr << "no es VARIABLE=valor: " << par << "\n";
      return 2;
    }
    entorno[par.substr(0, igual)] = par.substr(igual + 1);
  }
  // No Avahi daemon of the machine hears of the host.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);
  zv::pruebas::redDelVisor();
  const char* partes = std::getenv("ZV_MEDIR");
  const std::string que = partes ? partes : "relevos,reconexiones";
  if (que.find("relevos") != std::string::npos) medirRelevos(argv[1], entorno);
  if (que.find("reconexiones") != std::string::npos) medirReconexiones(argv[1], entorno);
  return 0;
}
