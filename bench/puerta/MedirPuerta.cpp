// Measures the host program's front door as a peer on the network meets it:
// unauthenticated connections that announce large frames, idle ones, a
// replayed greeting, a flood under a low descriptor limit, and how long a
// correct viewer takes to connect meanwhile. Run by scripts/medir_puerta.sh
// inside a network namespace of its own; prints one line per figure.
//
//   medir_puerta <host program>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "comun/PuertosDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace {

namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using Tipo = zv::Presentacion::Tipo;

constexpr std::uint16_t puerto = zv::puertoDePresentacion;

double ms(Reloj::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// --- The host's process, read from /proc -------------------------------------------

std::optional<long> campo(pid_t pid, const std::string& nombre) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string linea; std::getline(f, linea);) {
    if (linea.rfind(nombre + ":", 0) == 0) return std::stol(linea.substr(nombre.size() + 1));
  }
  return std::nullopt;
}
double rssMiB(pid_t pid) { return static_cast<double>(campo(pid, "VmRSS").value_or(0)) / 1024.0; }
long hilos(pid_t pid) { return campo(pid, "Threads").value_or(0); }
long descriptores(pid_t pid) {
  std::error_code e;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e);
       !e && it != std::filesystem::directory_iterator(); it.increment(e))
    ++n;
  return n;
}

// --- A raw peer ------------------------------------------------------------------------

int conectarTCP() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in d{};
  d.sin_family = AF_INET;
  d.sin_port = htons(puerto);
  d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::uint8_t> cabecera(std::uint32_t longitud) {
  return {static_cast<std::uint8_t>(longitud >> 24), static_cast<std::uint8_t>(longitud >> 16),
          static_cast<std::uint8_t>(longitud >> 8), static_cast<std::uint8_t>(longitud)};
}

std::vector<std::uint8_t> trama(const zv::Presentacion& p) {
  const auto json = p.json();
  auto t = cabecera(static_cast<std::uint32_t>(json.size()));
  t.insert(t.end(), json.begin(), json.end());
  return t;
}

// False once the host has closed or reset the connection.
bool enviarTodo(int fd, const std::uint8_t* datos, std::size_t n) {
  while (n > 0) {
    const auto r = ::send(fd, datos, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    datos += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}
bool enviarTodo(int fd, const std::vector<std::uint8_t>& v) { return enviarTodo(fd, v.data(), v.size()); }

// How long until the host ends the connection (absent: still open at `limite`).
std::optional<double> esperarCierre(int fd, std::chrono::milliseconds limite) {
  const auto inicio = Reloj::now();
  for (;;) {
    const auto queda = limite - std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - inicio);
    if (queda <= 0ms) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(queda.count())) <= 0) continue;
    char b[4096];
    const auto r = ::recv(fd, b, sizeof b, 0);
    if (r <= 0) return ms(Reloj::now() - inicio);
  }
}

// The host's next record on a raw connection.
std::optional<zv::Presentacion> leerRegistro(int fd, std::chrono::milliseconds limite) {
  std::vector<std::uint8_t> bytes;
  const auto hasta = Reloj::now() + limite;
  auto leer = [&](std::size_t n) {
    while (bytes.size() < n) {
      const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - Reloj::now());
      pollfd p{fd, POLLIN, 0};
      if (queda <= 0ms || ::poll(&p, 1, static_cast<int>(queda.count())) <= 0) return false;
      std::uint8_t b[65536];
      const auto r = ::recv(fd, b, std::min(sizeof b, n - bytes.size()), 0);
      if (r <= 0) return false;
      bytes.insert(bytes.end(), b, b + r);
    }
    return true;
  };
  if (!leer(4)) return std::nullopt;
  const std::uint32_t l = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                          (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  if (!leer(4 + l)) return std::nullopt;
  auto p = zv::Presentacion::desdeJson(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 4, l));
  if (!p) return std::nullopt;
  return *p;
}

void cerrarTodas(std::vector<int>& fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  fds.clear();
}

// --- A correct viewer ----------------------------------------------------------------

std::string codigo;

// Milliseconds from opening the signalling connection to the host's two
// channels open on a connected peer connection; absent when it did not
// connect within 30 s.
std::optional<double> conectarVisor(const std::string& nombre = "iPad de medida") {
  zv::pruebas::VisorDePrueba::Opciones o;
  o.codigo = codigo;
  o.nombre = nombre;
  zv::pruebas::VisorDePrueba visor(puerto, o);
  const auto inicio = Reloj::now();
  if (!visor.conectar(30s)) return std::nullopt;
  return ms(Reloj::now() - inicio);
}

std::string texto(std::optional<double> v, const char* unidad = "ms") {
  if (!v) return "no";
  char b[64];
  std::snprintf(b, sizeof b, "%.0f %s", *v, unidad);
  return b;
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
    const double antes = rssMiB(pid);
    std::atomic<bool> midiendo{true};
    std::atomic<double> pico{antes};
    std::thread muestras([&] {
      while (midiendo) {
        pico = std::max(pico.load(), rssMiB(pid));
        std::this_thread::sleep_for(20ms);
      }
    });
    std::vector<int> fds;
    const std::vector<std::uint8_t> dosMiB(2 * 1024 * 1024, 'x');
    int aceptadosEnteros = 0;
    for (int i = 0; i < 60; ++i) {
      const int fd = conectarTCP();
      fds.push_back(fd);
      if (fd < 0) continue;
      if (enviarTodo(fd, cabecera(32 * 1024 * 1024)) && enviarTodo(fd, dosMiB)) ++aceptadosEnteros;
    }
    std::this_thread::sleep_for(1s);
    const double despues = rssMiB(pid);
    figura("60 conexiones de 32 MiB anunciados y 2 MiB enviados, crecimiento (pico; al final)",
           std::to_string(static_cast<int>(pico.load() - antes)) + " MiB; " +
               std::to_string(static_cast<int>(despues - antes)) + " MiB; envíos enteros " +
               std::to_string(aceptadosEnteros) + " de 60");
    figura("visor mientras tanto", texto(conectarVisor()));
    midiendo = false;
    muestras.join();
    cerrarTodas(fds);
  }

  {  // An idle connection, and a viewer while 200 idle ones wait.
    const int fd = conectarTCP();
    std::vector<int> ociosas;
    for (int i = 0; i < 200; ++i) ociosas.push_back(conectarTCP());
    figura("visor con 200 conexiones ociosas esperando", texto(conectarVisor()));
    figura("una conexión ociosa se cierra a los", texto(esperarCierre(fd, 20s)));
    ::close(fd);
    cerrarTodas(ociosas);
  }

  {  // A 1 MB frame before any valid record.
    const int fd = conectarTCP();
    enviarTodo(fd, cabecera(1'000'000));
    figura("una trama de 1 MB sin presentarse se cierra a los", texto(esperarCierre(fd, 5s)));
    ::close(fd);
  }

  {  // A greeting seen on the network, replayed on other connections and on its own.
    const auto llave = zv::CodigoDeEmparejamiento::llave(codigo);
    const auto hola = zv::Presentacion::firmada(Tipo::hola, "iPad de Ana", "", std::nullopt, llave, pl::Reloj::fecha());
    const int original = conectarTCP();
    enviarTodo(original, trama(hola));
    const auto primera = leerRegistro(original, 10s);
    figura("el saludo original recibe", primera ? std::string(zv::Presentacion::textoDe(primera->tipo)) : "nada");
    const long hilosAntes = hilos(pid), descriptoresAntes = descriptores(pid);
    int ofertas = 0, rechazos = 0;
    std::vector<int> repetidas;
    for (int i = 0; i < 20; ++i) {
      const int fd = conectarTCP();
      repetidas.push_back(fd);
      enviarTodo(fd, trama(hola));
      if (auto r = leerRegistro(fd, 10s)) (r->tipo == Tipo::oferta ? ofertas : rechazos)++;
    }
    figura("20 repeticiones en otras conexiones: ofertas, rechazos",
           std::to_string(ofertas) + ", " + std::to_string(rechazos) + " (hilos +" +
               std::to_string(hilos(pid) - hilosAntes) + ", descriptores +" +
               std::to_string(descriptores(pid) - descriptoresAntes) + ")");
    enviarTodo(original, trama(hola));
    const auto otra = leerRegistro(original, 10s);
    figura("la repetición en la misma conexión recibe", otra ? std::string(zv::Presentacion::textoDe(otra->tipo)) : "nada");
    ::close(original);
    cerrarTodas(repetidas);
  }
  figura("visor al final", texto(conectarVisor()));
}

void medirConPocosDescriptores(const std::string& programa) {
  Anfitrion anfitrion(programa, 256);
  if (!anfitrion.listo) {
    figura("anfitrión con 256 descriptores", "no llegó a escuchar");
    return;
  }
  const pid_t pid = anfitrion.pid();
  figura("con 256 descriptores, visor antes", texto(conectarVisor()));
  const long antes = descriptores(pid);
  std::vector<int> fds;
  for (int i = 0; i < 400; ++i) fds.push_back(conectarTCP());
  std::this_thread::sleep_for(2s);
  const long durante = descriptores(pid);
  cerrarTodas(fds);
  for (int i = 0; i < 100 && descriptores(pid) > antes + 2; ++i) std::this_thread::sleep_for(50ms);
  figura("400 conexiones abiertas y cerradas: descriptores del anfitrión antes, durante, después",
         std::to_string(antes) + ", " + std::to_string(durante) + ", " + std::to_string(descriptores(pid)));
  figura("con 256 descriptores, visor después", texto(conectarVisor()));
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
  medirConPocosDescriptores(argv[1]);
  return 0;
}
