// Measures the host program's front door as a peer on the network meets it:
// unauthenticated connections that announce large frames, idle ones, a
// replayed greeting, a flood under a low descriptor limit, and how long a
// correct viewer takes to connect meanwhile. Run by scripts/medir_puerta.sh
// inside a network namespace of its own; prints one line per figure.
//
//   medir_puerta <host program>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Protocolo/Presentacion.h"
#include "Nucleo/Red/Canal.h"
#include "Nucleo/Red/Llavero.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/ParCrudo.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/PuertosDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace {

namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using Tipo = zv::Presentacion::Tipo;
using zv::pruebas::ParCrudo;

constexpr std::uint16_t puerto = zv::puertoDePresentacion;

double ms(Reloj::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// --- The host's process, read from /proc -------------------------------------------

std::optional<long> campo(pid_t pid, const std::string& nombre) {
  const auto valor = zv::pruebas::estadoDeProceso(pid, nombre);
  if (!valor) return std::nullopt;
  return std::stol(*valor);
}
long hilos(pid_t pid) { return campo(pid, "Threads").value_or(0); }
long descriptores(pid_t pid) {
  std::error_code e;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e);
       !e && it != std::filesystem::directory_iterator(); it.increment(e))
    ++n;
  return n;
}

// --- A correct viewer ----------------------------------------------------------------

std::string codigo;

// Milliseconds from opening the signalling connection to the host's two
// channels open on a connected peer connection; absent when it did not
// connect within 30 s.
std::optional<double> conectarVisor() {
  // A name of its own each time: two greetings alike, signed in the same
  // second, are one record to the host, and the second is refused.
  static int veces = 0;
  zv::pruebas::VisorDePrueba::Opciones o;
  o.codigo = codigo;
  o.nombre = "iPad de medida " + std::to_string(++veces);
  zv::pruebas::VisorDePrueba visor(puerto, o);
  const auto inicio = Reloj::now();
  if (!visor.conectar(30s)) return std::nullopt;
  return ms(Reloj::now() - inicio);
}

std::string texto(std::optional<double> v) {
  if (!v) return "no";
  char b[64];
  std::snprintf(b, sizeof b, "%.0f ms", *v);
  return b;
}
std::string texto(std::optional<std::chrono::milliseconds> v) {
  if (!v) return "no";
  return texto(std::optional<double>(static_cast<double>(v->count())));
}

void figura(const std::string& nombre, const std::string& valor) { std::cout << nombre << ": " << valor << std::endl; }

// --- The host program ----------------------------------------------------------------

struct Anfitrion {
  pl::ProcesoHijo proceso;
  bool listo = false;

  explicit Anfitrion(const std::string& programa, std::optional<int> limiteDeDescriptores)
      : proceso(limiteDeDescriptores ? std::filesystem::path("/usr/bin/prlimit") : std::filesystem::path(programa),
                limiteDeDescriptores
                    ? std::vector<std::string>{"--nofile=" + std::to_string(*limiteDeDescriptores) + ":" +
                                                   std::to_string(*limiteDeDescriptores),
                                               "--", programa}
                    : std::vector<std::string>{}) {
    if (!proceso.lanzar()) return;
    for (int i = 0; i < 400 && !zv::pruebas::seEscuchaEn(puerto); ++i) std::this_thread::sleep_for(50ms);
    listo = zv::pruebas::seEscuchaEn(puerto);
  }
  ~Anfitrion() {
    proceso.terminar();
    proceso.esperar();
  }
  pid_t pid() const { return proceso.idDelProceso(); }
};

// A viewer's usual time: the median of three connections.
std::optional<double> tiempoHabitual() {
  std::vector<double> t;
  for (int i = 0; i < 3; ++i)
    if (auto v = conectarVisor()) t.push_back(*v);
  if (t.empty()) return std::nullopt;
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void medirSinLimite(const std::string& programa) {
  Anfitrion anfitrion(programa, std::nullopt);
  if (!anfitrion.listo) {
    figura("anfitrión", "no llegó a escuchar");
    return;
  }
  const pid_t pid = anfitrion.pid();
  codigo = zv::Llavero::leer("codigo-de-emparejamiento").value_or("");
  figura("visor, tiempo habitual", texto(tiempoHabitual()));

  {  // 60 unauthenticated connections, each announcing 32 MiB and sending 2 MiB.
    std::this_thread::sleep_for(1s);
    const double antes = zv::pruebas::residenteMiB(pid);
    std::atomic<bool> midiendo{true};
    std::atomic<double> pico{antes};
    std::thread muestras([&] {
      while (midiendo) {
        pico = std::max(pico.load(), zv::pruebas::residenteMiB(pid));
        std::this_thread::sleep_for(20ms);
      }
    });
    std::vector<ParCrudo> pares;
    const std::vector<std::uint8_t> dosMiB(2 * 1024 * 1024, 'x');
    for (int i = 0; i < 60; ++i) {
      auto& par = pares.emplace_back(puerto);
      if (par.enviarCabecera(32 * 1024 * 1024)) par.enviar(dosMiB);
    }
    std::this_thread::sleep_for(1s);
    const double despues = zv::pruebas::residenteMiB(pid);
    figura("60 conexiones de 32 MiB anunciados y 2 MiB enviados, crecimiento (pico; al final)",
           std::to_string(static_cast<int>(pico.load() - antes)) + " MiB; " +
               std::to_string(static_cast<int>(despues - antes)) + " MiB");
    figura("visor mientras tanto", texto(conectarVisor()));
    midiendo = false;
    muestras.join();
  }

  {  // An idle connection.
    ParCrudo ociosa(puerto);
    figura("una conexión ociosa se cierra a los", texto(ociosa.esperarCierre(20s)));
  }
  {  // A viewer while 200 idle connections were just opened, and while
     // more keep coming.
    std::vector<ParCrudo> ociosas;
    for (int i = 0; i < 200; ++i) ociosas.emplace_back(puerto);
    figura("visor tras abrirse 200 conexiones ociosas", texto(conectarVisor()));
    std::atomic<bool> inundando{true};
    std::atomic<int> abiertas{0};
    std::thread inundacion([&] {
      while (inundando) {
        ParCrudo par(puerto);
        ++abiertas;
        std::this_thread::sleep_for(2ms);
      }
    });
    std::this_thread::sleep_for(200ms);
    const auto visor = conectarVisor();
    inundando = false;
    inundacion.join();
    figura("visor mientras llegan conexiones sin parar", texto(visor) + " (" + std::to_string(abiertas.load()) +
                                                              " conexiones abiertas y soltadas)");
  }

  {  // A 1 MB frame before any valid record.
    ParCrudo par(puerto);
    par.enviarCabecera(1'000'000);
    figura("una trama de 1 MB sin presentarse se cierra a los", texto(par.esperarCierre(5s)));
  }

  {  // A greeting seen on the network, replayed on other connections and on its own.
    const auto llave = zv::CodigoDeEmparejamiento::llave(codigo);
    const auto hola = zv::Presentacion::firmada(Tipo::hola, "iPad de Ana", "", std::nullopt, llave, pl::Reloj::fecha());
    ParCrudo original(puerto);
    original.enviarRegistro(hola);
    const auto primera = original.leerRegistro();
    figura("el saludo original recibe", primera ? std::string(zv::Presentacion::textoDe(primera->tipo)) : "nada");
    const long hilosAntes = hilos(pid), descriptoresAntes = descriptores(pid);
    int ofertas = 0, rechazos = 0;
    std::vector<ParCrudo> repetidas;
    for (int i = 0; i < 20; ++i) {
      auto& par = repetidas.emplace_back(puerto);
      par.enviarRegistro(hola);
      if (auto r = par.leerRegistro()) (r->tipo == Tipo::oferta ? ofertas : rechazos)++;
    }
    figura("20 repeticiones en otras conexiones: ofertas, rechazos",
           std::to_string(ofertas) + ", " + std::to_string(rechazos) + " (hilos +" +
               std::to_string(hilos(pid) - hilosAntes) + ", descriptores +" +
               std::to_string(descriptores(pid) - descriptoresAntes) + ")");
    original.enviarRegistro(hola);
    const auto otra = original.leerRegistro();
    figura("la repetición en la misma conexión recibe", otra ? std::string(zv::Presentacion::textoDe(otra->tipo)) : "nada");
  }
  {  // An offer left unanswered.
    std::this_thread::sleep_for(1s);
    const long hilosAntes = hilos(pid), descriptoresAntes = descriptores(pid);
    ParCrudo par(puerto);
    par.enviarRegistro(zv::Presentacion::firmada(Tipo::hola, "iPad que calla", "", std::nullopt,
                                                 zv::CodigoDeEmparejamiento::llave(codigo), pl::Reloj::fecha()));
    const auto oferta = par.leerRegistro();
    const long hilosConOferta = hilos(pid), descriptoresConOferta = descriptores(pid);
    const auto cierre = par.esperarCierre(40s);
    std::this_thread::sleep_for(1s);
    figura("una oferta sin respuesta se cierra a los",
           std::string(oferta ? "" : "(sin oferta) ") + texto(cierre) + "; hilos " + std::to_string(hilosAntes) +
               " -> " + std::to_string(hilosConOferta) + " -> " + std::to_string(hilos(pid)) + ", descriptores " +
               std::to_string(descriptoresAntes) + " -> " + std::to_string(descriptoresConOferta) + " -> " +
               std::to_string(descriptores(pid)));
  }
  figura("visor al final", texto(conectarVisor()));
}

// How many lines of the host's log file contain `texto`.
int lineasDelRegistro(const std::string& texto) {
  std::ifstream f(std::string(std::getenv("HOME")) + "/Library/Logs/ZV Veltan/ZV Vesk Lintrel.log");
  int n = 0;
  for (std::string linea; std::getline(f, linea);) n += linea.find(texto) != std::string::npos;
  return n;
}

// 400 connections opened, held and closed under a descriptor limit; with
// 60 the waiting strangers alone outgrow it, so the listener runs out.
void medirConPocosDescriptores(const std::string& programa, int limite) {
  Anfitrion anfitrion(programa, limite);
  const std::string prefijo = "con " + std::to_string(limite) + " descriptores, ";
  if (!anfitrion.listo) {
    figura(prefijo + "anfitrión", "no llegó a escuchar");
    return;
  }
  const pid_t pid = anfitrion.pid();
  const std::string espera = "Escucha: no se pueden aceptar conexiones por ahora";
  const int esperasAntes = lineasDelRegistro(espera);
  figura(prefijo + "visor antes", texto(conectarVisor()));
  const long antes = descriptores(pid);
  long durante = 0;
  {
    std::vector<ParCrudo> pares;
    for (int i = 0; i < 400; ++i) {
      pares.emplace_back(puerto);
      durante = std::max(durante, descriptores(pid));
    }
    std::this_thread::sleep_for(2s);
    durante = std::max(durante, descriptores(pid));
  }
  for (int i = 0; i < 100 && descriptores(pid) > antes + 2; ++i) std::this_thread::sleep_for(50ms);
  figura(prefijo + "400 conexiones abiertas y cerradas: descriptores del anfitrión antes, pico, después",
         std::to_string(antes) + ", " + std::to_string(durante) + ", " + std::to_string(descriptores(pid)));
  figura(prefijo + "visor después", texto(conectarVisor()));
  figura(prefijo + "líneas de espera en el registro", std::to_string(lineasDelRegistro(espera) - esperasAntes));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: medir_puerta <programa del anfitrión>\n";
    return 2;
  }
  // No Avahi daemon of the machine hears of the host.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);
  zv::pruebas::redDelVisor();
  medirSinLimite(argv[1]);
  medirConPocosDescriptores(argv[1], 256);
  medirConPocosDescriptores(argv[1], 60);
  return 0;
}
