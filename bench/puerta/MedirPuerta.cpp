// Measures the host program's front door as a peer on the network meets it:
// unauthenticated connections that announce large frames, idle ones, a
// replayed greeting, the host's own records sent back to it, a flood of
// connections from many addresses, floods of silent strangers that outpace
// the waiting room, strangers stalled inside a frame, a viewer that sends
// record after record, low descriptor limits, and how long a correct
// viewer takes meanwhile. Run
// by scripts/medir_puerta.sh inside a network namespace of its own (every
// 127.0.0.x is a source address of its own there); prints one line per
// figure.
//
//   medir_puerta <host program> [part...]
//
// Parts: puerta (the first round), reflejos, inundacion, registros,
// descriptores, oleadas, firmas (the signatures of records taken, at their
// cap), pendientes (offers nobody answers, under a descriptor limit),
// vencimiento (records replayed in the second they expire), reinicio (a
// record replayed after the host restarts), estancados (floods of
// strangers stalled inside a frame); all of them when none is named. Named
// alone: lleno (the signatures' file on a disk that fills up; as root).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Protocolo/Presentacion.h"
#include "Nucleo/Red/Canal.h"
#include "Nucleo/Red/Llavero.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "bench/Figuras.h"
#include "comun/ParCrudo.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/PuertosDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace {

namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using Tipo = zv::Presentacion::Tipo;
using zv::medidas::figura;
using zv::medidas::lineasDelRegistro;
using zv::pruebas::ParCrudo;

constexpr std::uint16_t puerto = zv::puertoDePresentacion;

double ms(Reloj::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// --- The host's process, read from /proc -------------------------------------------

long descriptores(pid_t pid) { return static_cast<long>(zv::pruebas::descriptoresAbiertos(pid).size()); }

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
    // The host keeps its code in the home it shares with this program.
    if (listo) codigo = zv::Llavero::leer("codigo-de-emparejamiento").value_or("");
  }
  ~Anfitrion() {
    proceso.terminar();
    proceso.esperar();
  }
  pid_t pid() const { return proceso.idDelProceso(); }
};

// The log line of a spell in which the listener cannot accept.
const std::string lineaDeEspera = "Escucha: no se pueden aceptar conexiones por ahora";

// What starts the name of each figure measured under a descriptor limit.
std::string prefijoDelLimite(std::optional<int> limite) {
  return limite ? "con " + std::to_string(*limite) + " descriptores, " : "";
}

// The host program, once it listens; absent, with a figure that says so,
// when it did not.
std::unique_ptr<Anfitrion> anfitrionQueEscucha(const std::string& programa, std::optional<int> limite,
                                               const std::string& prefijo) {
  auto anfitrion = std::make_unique<Anfitrion>(programa, limite);
  if (anfitrion->listo) return anfitrion;
  figura(prefijo + "anfitrión", "no llegó a escuchar");
  return nullptr;
}

// A viewer's usual time: the median of three connections.
std::optional<double> tiempoHabitual() {
  std::vector<double> t;
  for (int i = 0; i < 3; ++i)
    if (auto v = conectarVisor()) t.push_back(*v);
  if (t.empty()) return std::nullopt;
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}


// 127.0.0.n, as a source address.
in_addr_t direccion(int n) { return (127u << 24) | static_cast<in_addr_t>(n); }

zv::Presentacion firmado(Tipo tipo, std::string nombre, std::string sdp = "",
                         std::optional<std::string> motivo = std::nullopt) {
  return zv::Presentacion::firmada(tipo, std::move(nombre), std::move(sdp), std::move(motivo),
                                   zv::CodigoDeEmparejamiento::llave(codigo), pl::Reloj::fecha());
}

std::string tipoDe(const std::optional<zv::Presentacion>& r) {
  return r ? std::string(zv::Presentacion::textoDe(r->tipo)) : "nada";
}

// Threads that run until parar() and keep one count between them. All
// their state is here, so it outlives them.
class EnMarcha {
 public:
  EnMarcha() = default;
  EnMarcha(const EnMarcha&) = delete;
  EnMarcha& operator=(const EnMarcha&) = delete;
  ~EnMarcha() { parar(); }
  // Stops them; the count.
  long parar() {
    sigue_ = false;
    for (auto& h : hilos_)
      if (h.joinable()) h.join();
    return cuenta_;
  }

 protected:
  std::atomic<bool> sigue_{true};
  std::atomic<long> cuenta_{0};
  std::vector<std::thread> hilos_;
};

// Samples a count of the host's every 10 ms and keeps the largest.
class Pico : public EnMarcha {
 public:
  Pico(pid_t pid, long (*contar)(pid_t)) {
    cuenta_ = contar(pid);
    hilos_.emplace_back([this, pid, contar] {
      while (sigue_) {
        cuenta_ = std::max(cuenta_.load(), contar(pid));
        std::this_thread::sleep_for(10ms);
      }
    });
  }
};

// The host's descriptors.
struct PicoDeDescriptores : Pico {
  explicit PicoDeDescriptores(pid_t pid) : Pico(pid, descriptores) {}
};

// Source addresses: 127.0.0.`primera` onwards, each its own machine in
// the namespace.
std::vector<std::string> deLoopback(int primera, int cuantas) {
  std::vector<std::string> d;
  for (int n = primera; n < primera + cuantas; ++n) d.push_back("127.0.0." + std::to_string(n));
  return d;
}

// A connection to the host from `origen` (IPv4 or IPv6, to the loopback of
// its family); -1 when it failed.
int conectarDesde(const std::string& origen) {
  const bool v6 = origen.find(':') != std::string::npos;
  sockaddr_storage desde{}, hacia{};
  socklen_t largo;
  if (v6) {
    auto& d = reinterpret_cast<sockaddr_in6&>(desde);
    auto& h = reinterpret_cast<sockaddr_in6&>(hacia);
    d.sin6_family = h.sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, origen.c_str(), &d.sin6_addr) != 1) return -1;
    h.sin6_addr = in6addr_loopback;
    h.sin6_port = htons(puerto);
    largo = sizeof(sockaddr_in6);
  } else {
    auto& d = reinterpret_cast<sockaddr_in&>(desde);
    auto& h = reinterpret_cast<sockaddr_in&>(hacia);
    d.sin_family = h.sin_family = AF_INET;
    if (::inet_pton(AF_INET, origen.c_str(), &d.sin_addr) != 1) return -1;
    h.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    h.sin_port = htons(puerto);
    largo = sizeof(sockaddr_in);
  }
  const int fd = ::socket(desde.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int si = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
  // IPv6 sources come from a local route, not from addresses of lo.
  ::setsockopt(fd, SOL_IP, IP_FREEBIND, &si, sizeof si);
  // The port is chosen at the connect, among those free towards the host:
  // thousands of connections from one address stay cheap to open.
  ::setsockopt(fd, SOL_IP, IP_BIND_ADDRESS_NO_PORT, &si, sizeof si);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&desde), largo) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&hacia), largo) == 0)
    return fd;
  ::close(fd);
  return -1;
}

// Connections from `origenes` (one after another), at about `porSegundo`
// in all: reset at once, or held for `retener` and then reset, as strangers
// that say nothing, or that send `bytes` first and then nothing more.
class Inundacion : public EnMarcha {
 public:
  Inundacion(std::vector<std::string> origenes, int porSegundo, int hilos = 4,
             std::chrono::milliseconds retener = 0ms, std::vector<std::uint8_t> bytes = {}) {
    for (int h = 0; h < hilos; ++h)
      hilos_.emplace_back([this, h, hilos, origenes, porSegundo, retener, bytes] {
        const auto inicio = Reloj::now();
        const auto paso = std::chrono::duration<double>(static_cast<double>(hilos) / porSegundo);
        std::deque<std::pair<Reloj::time_point, int>> retenidas;
        const auto cortar = [](int fd) {
          const linger corte{1, 0};  // closing resets
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &corte, sizeof corte);
          ::close(fd);
        };
        for (long k = 0; sigue_; ++k) {
          std::this_thread::sleep_until(inicio + std::chrono::duration_cast<Reloj::duration>(paso * k));
          while (!retenidas.empty() && retenidas.front().first <= Reloj::now()) {
            cortar(retenidas.front().second);
            retenidas.pop_front();
          }
          const int fd = conectarDesde(origenes[static_cast<std::size_t>(k * hilos + h) % origenes.size()]);
          if (fd < 0) continue;
          ++cuenta_;
          if (!bytes.empty()) {
            // A host that no longer reads does not hold the flood up.
            const timeval espera{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          }
          if (retener > 0ms) {
            retenidas.emplace_back(Reloj::now() + retener, fd);
          } else {
            cortar(fd);
          }
        }
        for (const auto& [_, fd] : retenidas) cortar(fd);
      });
  }
};

// A viewer from `desde` that greets `pausa` after it is connected:
// milliseconds from its connect until its offer, or absent when something
// else or nothing came within 10 s.
std::optional<double> saludoTras(const std::string& desde, std::chrono::milliseconds pausa, const std::string& nombre) {
  const auto inicio = Reloj::now();
  auto par = ParCrudo::adoptar(conectarDesde(desde));
  if (pausa > 0ms) std::this_thread::sleep_for(pausa);
  if (!par.enviarRegistro(firmado(Tipo::hola, nombre))) return std::nullopt;
  const auto r = par.leerRegistro(10s);
  if (!r || r->tipo != Tipo::oferta) return std::nullopt;
  return ms(Reloj::now() - inicio);
}

// A viewer from 127.0.0.`desde` that greets as soon as it is connected.
std::optional<double> saludoInmediato(int desde, const std::string& nombre) {
  return saludoTras("127.0.0." + std::to_string(desde), 0ms, nombre);
}

std::string resumen(std::vector<double> t, int de) {
  std::string r = std::to_string(t.size()) + " de " + std::to_string(de);
  if (t.empty()) return r;
  std::sort(t.begin(), t.end());
  char b[96];
  std::snprintf(b, sizeof b, ", mediana %.0f ms, máximo %.0f ms", t[t.size() / 2], t.back());
  return r + b;
}

// The host's own records, taken from the network and sent back as the first
// record of a new connection, followed by a frame that would fill 31 of its
// announced 32 MiB; and a viewer's answer with no offer before it.
void medirReflejos(pid_t pid) {
  ParCrudo visor(puerto);
  visor.enviarRegistro(firmado(Tipo::hola, "iPad reflejado"));
  const auto oferta = visor.leerRegistro();
  if (!oferta || oferta->tipo != Tipo::oferta) {
    figura("oferta para reflejar", tipoDe(oferta));
    return;
  }
  auto reflejar = [&](const std::string& que, const zv::Presentacion& registro, int desde) {
    std::this_thread::sleep_for(500ms);
    const double antes = zv::pruebas::residenteMiB(pid);
    ParCrudo par(puerto, direccion(desde));
    par.enviarRegistro(registro);
    const auto r = par.leerRegistro(2s);
    bool aceptada = par.enviarCabecera(32 * 1024 * 1024);
    const std::vector<std::uint8_t> unMiB(1024 * 1024, 'x');
    int enviados = 0;
    for (; aceptada && enviados < 31; ++enviados) aceptada = par.enviar(unMiB);
    std::this_thread::sleep_for(500ms);
    const double crecimiento = zv::pruebas::residenteMiB(pid) - antes;
    const auto cierre = par.esperarCierre(r ? 5s : 15s);
    figura(que + " como primer registro",
           "recibe " + tipoDe(r) + "; de una trama de 32 MiB se enviaron " + std::to_string(enviados) +
               " MiB; residente +" + std::to_string(static_cast<int>(crecimiento)) + " MiB; " +
               (cierre ? "cerrada" : "sigue abierta a los " + std::string(r ? "5" : "15") + " s"));
  };
  reflejar("una oferta del anfitrión devuelta", *oferta, 50);
  reflejar("una falla firmada con la llave del anfitrión", firmado(Tipo::falla, "Mac", "", "sin permiso"), 51);
  {
    ParCrudo par(puerto, direccion(52));
    const auto inicio = Reloj::now();
    par.enviarRegistro(firmado(Tipo::respuesta, "iPad sin oferta", "v=0"));
    const auto cierre = par.esperarCierre(20s);
    figura("una respuesta sin oferta como primer registro, la conexión se cierra a los",
           cierre ? texto(std::optional<double>(ms(Reloj::now() - inicio))) : std::string("no (20 s)"));
  }
  {
    ParCrudo par(puerto, direccion(53));
    par.enviarRegistro(firmado(Tipo::respuesta, "iPad sin oferta", "v=1"));
    par.enviarCabecera(1'000'000);
    figura("tras una respuesta sin oferta, una trama de 1 MB se cierra a los", texto(par.esperarCierre(5s)));
  }
}

// A flood of connections from 16 addresses for 25 s, while a viewer from
// another address greets 20 times.
void medirInundacion(const std::string& programa, std::optional<int> limite) {
  const std::string prefijo = prefijoDelLimite(limite);
  const auto anfitrion = anfitrionQueEscucha(programa, limite, prefijo);
  if (!anfitrion) return;
  const pid_t pid = anfitrion->pid();
  const int esperasAntes = lineasDelRegistro(lineaDeEspera);
  std::vector<double> sinInundacion;
  for (int i = 0; i < 5; ++i)
    if (auto t = saludoInmediato(200, "iPad tranquilo " + std::to_string(i))) sinInundacion.push_back(*t);
  figura(prefijo + "saludo inmediato sin inundación", resumen(sinInundacion, 5));
  std::this_thread::sleep_for(1s);
  const long antes = descriptores(pid);
  PicoDeDescriptores pico(pid);
  const double cpuAntes = zv::pruebas::segundosDeCPU(pid);
  Inundacion inundacion(deLoopback(10, 16), 3000);
  const auto inicio = Reloj::now();
  std::this_thread::sleep_for(1s);
  std::vector<double> tiempos;
  for (int i = 0; i < 20; ++i) {
    const auto siguiente = inicio + 1s + i * 1200ms;
    std::this_thread::sleep_until(siguiente);
    if (auto t = saludoInmediato(200, "iPad en la inundación " + std::to_string(i))) tiempos.push_back(*t);
  }
  std::this_thread::sleep_until(inicio + 25s);
  const long abiertas = inundacion.parar();
  const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
  const double cpu = zv::pruebas::segundosDeCPU(pid) - cpuAntes;
  figura(prefijo + "inundación de 25 s desde 16 direcciones, conexiones por segundo",
         std::to_string(static_cast<long>(abiertas / segundos)) + " (CPU del anfitrión " +
             std::to_string(static_cast<int>(cpu)) + " s)");
  figura(prefijo + "saludo inmediato desde otra dirección durante la inundación, ofertas", resumen(tiempos, 20));
  const long maximo = pico.parar();
  for (int i = 0; i < 200 && descriptores(pid) > antes + 2; ++i) std::this_thread::sleep_for(50ms);
  figura(prefijo + "descriptores del anfitrión antes, pico, después",
         std::to_string(antes) + ", " + std::to_string(maximo) + ", " + std::to_string(descriptores(pid)));
  std::this_thread::sleep_for(2s);
  figura(prefijo + "líneas de espera en el registro", std::to_string(lineasDelRegistro(lineaDeEspera) - esperasAntes));
}

// A viewer that knows the code sends `n` records, each signed anew, then a
// greeting; the host reads in order, so the offer says it has read them all.
void medirRegistros(pid_t pid, int n) {
  std::vector<zv::Presentacion> registros;
  registros.reserve(n);
  for (int i = 0; i < n; ++i)
    registros.push_back(
        firmado(Tipo::respuesta, "iPad que habla " + std::to_string(n), "registro " + std::to_string(i)));
  ParCrudo par(puerto, direccion(60));
  const double cpuAntes = zv::pruebas::segundosDeCPU(pid);
  const auto inicio = Reloj::now();
  std::optional<double> otro;
  std::thread saludo([&] {
    std::this_thread::sleep_for(300ms);
    otro = saludoInmediato(61, "iPad de al lado " + std::to_string(n));
  });
  for (const auto& r : registros)
    if (!par.enviarRegistro(r)) break;
  par.enviarRegistro(firmado(Tipo::hola, "iPad que habla " + std::to_string(n)));
  const auto r = par.leerRegistro(180s);
  const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
  const double cpu = zv::pruebas::segundosDeCPU(pid) - cpuAntes;
  saludo.join();
  char b[160];
  std::snprintf(b, sizeof b, "%.2f s (%.1f s en total; al saludo final: %s; saludo de otro visor mientras tanto: %s)",
                cpu, segundos, tipoDe(r).c_str(), texto(otro).c_str());
  figura(std::to_string(n) + " registros firmados de un visor, CPU del anfitrión", b);
}

void medirRegistros(const std::string& programa) {
  const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
  if (!anfitrion) return;
  {
    const double antes = zv::pruebas::segundosDeCPU(anfitrion->pid());
    std::this_thread::sleep_for(2s);
    char b[64];
    std::snprintf(b, sizeof b, "%.2f s", zv::pruebas::segundosDeCPU(anfitrion->pid()) - antes);
    figura("CPU del anfitrión en reposo durante 2 s", b);
  }
  // Each run below greets twice (its end, and another viewer meanwhile).
  const double cpuAntes = zv::pruebas::segundosDeCPU(anfitrion->pid());
  const auto solo = saludoInmediato(61, "iPad en calma");
  std::this_thread::sleep_for(500ms);
  char b[96];
  std::snprintf(b, sizeof b, "%s (CPU del anfitrión %.2f s)", texto(solo).c_str(),
                zv::pruebas::segundosDeCPU(anfitrion->pid()) - cpuAntes);
  figura("saludo inmediato sin carga", b);
  for (const int n : {5'000, 20'000, 40'000}) medirRegistros(anfitrion->pid(), n);
}

void medirSinLimite(const std::string& programa) {
  const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
  if (!anfitrion) return;
  const pid_t pid = anfitrion->pid();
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
    const long hilosAntes = zv::pruebas::hilosDe(pid), descriptoresAntes = descriptores(pid);
    int ofertas = 0, rechazos = 0;
    std::vector<ParCrudo> repetidas;
    for (int i = 0; i < 20; ++i) {
      auto& par = repetidas.emplace_back(puerto);
      par.enviarRegistro(hola);
      if (auto r = par.leerRegistro()) (r->tipo == Tipo::oferta ? ofertas : rechazos)++;
    }
    figura("20 repeticiones en otras conexiones: ofertas, rechazos",
           std::to_string(ofertas) + ", " + std::to_string(rechazos) + " (hilos +" +
               std::to_string(zv::pruebas::hilosDe(pid) - hilosAntes) + ", descriptores +" +
               std::to_string(descriptores(pid) - descriptoresAntes) + ")");
    original.enviarRegistro(hola);
    const auto otra = original.leerRegistro();
    figura("la repetición en la misma conexión recibe", otra ? std::string(zv::Presentacion::textoDe(otra->tipo)) : "nada");
  }
  {  // An offer left unanswered.
    std::this_thread::sleep_for(1s);
    const long hilosAntes = zv::pruebas::hilosDe(pid), descriptoresAntes = descriptores(pid);
    ParCrudo par(puerto);
    par.enviarRegistro(zv::Presentacion::firmada(Tipo::hola, "iPad que calla", "", std::nullopt,
                                                 zv::CodigoDeEmparejamiento::llave(codigo), pl::Reloj::fecha()));
    const auto oferta = par.leerRegistro();
    const long hilosConOferta = zv::pruebas::hilosDe(pid), descriptoresConOferta = descriptores(pid);
    const auto cierre = par.esperarCierre(40s);
    std::this_thread::sleep_for(1s);
    figura("una oferta sin respuesta se cierra a los",
           std::string(oferta ? "" : "(sin oferta) ") + texto(cierre) + "; hilos " + std::to_string(hilosAntes) +
               " -> " + std::to_string(hilosConOferta) + " -> " + std::to_string(zv::pruebas::hilosDe(pid)) + ", descriptores " +
               std::to_string(descriptoresAntes) + " -> " + std::to_string(descriptoresConOferta) + " -> " +
               std::to_string(descriptores(pid)));
  }
  figura("visor al final", texto(conectarVisor()));
}

// Each time from a connection of its own (from 127.0.0.`desde` onwards),
// the same record: how many got an offer, and what each got.
std::string intentos(const zv::Presentacion& registro, int veces, int desde) {
  int ofertas = 0;
  std::string vistos;
  for (int i = 0; i < veces; ++i) {
    ParCrudo par(puerto, direccion(desde + i));
    par.enviarRegistro(registro);
    const auto r = par.leerRegistro(10s);
    ofertas += r && r->tipo == Tipo::oferta;
    vistos += (i ? ", " : "") + tipoDe(r);
  }
  return std::to_string(ofertas) + " ofertas de " + std::to_string(veces) + " (" + vistos + ")";
}

// The signatures of records taken, at their cap: a greeting taken, then
// 8,300 records of a viewer that knows the code, each signed anew and
// stamped later; then that greeting replayed, and a greeting stamped 50 s
// ago, each sent twice.
void medirFirmas(const std::string& programa) {
  const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
  if (!anfitrion) return;
  const auto hola = firmado(Tipo::hola, "iPad de Ana");
  {
    ParCrudo par(puerto, direccion(80));
    par.enviarRegistro(hola);
    figura("el saludo original recibe", tipoDe(par.leerRegistro()));
  }
  std::this_thread::sleep_for(1100ms);  // every later record stamped later
  constexpr int n = 8'300;
  std::vector<zv::Presentacion> registros;
  registros.reserve(n);
  for (int i = 0; i < n; ++i) registros.push_back(firmado(Tipo::respuesta, "iPad que habla", "registro " + std::to_string(i)));
  {
    ParCrudo par(puerto, direccion(81));
    int enviados = 0;
    for (const auto& r : registros) {
      if (!par.enviarRegistro(r)) break;
      ++enviados;
    }
    // The host reads in order: what it answers comes after it took (or
    // refused) all it read before.
    par.enviarRegistro(firmado(Tipo::hola, "iPad que habla"));
    figura(std::to_string(n) + " registros posteriores de otro visor, seguidos de un saludo",
           std::to_string(enviados) + " enviados; recibe " + tipoDe(par.leerRegistro(60s)));
  }
  const auto finDeLosRegistros = Reloj::now();
  const auto viejo = zv::Presentacion::firmada(Tipo::hola, "iPad de hace 50 s", "", std::nullopt,
                                               zv::CodigoDeEmparejamiento::llave(codigo), pl::Reloj::fecha() - 50s);
  figura("un saludo firmado hace 50 s, enviado dos veces", intentos(viejo, 2, 82));
  figura("el saludo original, enviado otras dos veces", intentos(hola, 2, 84));
  // While every record still held can come back, no new one is taken; the
  // peer that fills the set knows the code.
  figura("un saludo nuevo de otro visor", intentos(firmado(Tipo::hola, "iPad de Luis"), 1, 86));
  std::optional<double> deNuevo;
  for (int i = 0; i < 30 && !deNuevo; ++i) {
    ParCrudo par(puerto, direccion(87));
    par.enviarRegistro(firmado(Tipo::hola, "iPad que vuelve " + std::to_string(i)));
    const auto r = par.leerRegistro(10s);
    if (r && r->tipo == Tipo::oferta) {
      deNuevo = std::chrono::duration<double>(Reloj::now() - finDeLosRegistros).count() * 1000;
    } else {
      std::this_thread::sleep_for(5s);
    }
  }
  figura("un saludo nuevo recibe oferta de nuevo tras los registros, a los", texto(deNuevo));
}

// One peer greets on 120 connections and answers none of the offers, under
// a descriptor limit; meanwhile another viewer greets.
// Every thread of the process `pid`, and the calling thread, on one CPU.
void enUnaCpu(pid_t pid) {
  cpu_set_t una;
  CPU_ZERO(&una);
  CPU_SET(0, &una);
  if (pid == 0) {
    ::sched_setaffinity(0, sizeof una, &una);
    return;
  }
  for (const auto& hilo : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ::sched_setaffinity(std::stoi(hilo.path().filename()), sizeof una, &una);
}

// Records taken, replayed by many connections at once across the second in
// which they stop passing the time check, while the host's threads share a
// CPU with a busy loop.
void medirElSegundoQueVence(const std::string& programa) {
  const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
  if (!anfitrion) return;
  enUnaCpu(anfitrion->proceso.idDelProceso());
  std::atomic<bool> seguir{true};
  std::thread ocupado([&seguir] {
    enUnaCpu(0);
    while (seguir.load(std::memory_order_relaxed)) {
    }
  });
  constexpr int rondas = 4, registrosPorRonda = 24, conexiones = 300;
  int repetidos = 0, tomados = 0, originales = 0;
  for (int ronda = 0; ronda < rondas; ++ronda) {
    // Records stamped in one second, each taken once.
    std::vector<zv::Presentacion> registros;
    do {
      registros.clear();
      for (int i = 0; i < registrosPorRonda; ++i)
        registros.push_back(firmado(Tipo::hola, "iPad " + std::to_string(ronda) + "-" + std::to_string(i)));
    } while (registros.front().hora != registros.back().hora);
    for (std::size_t i = 0; i < registros.size(); ++i) {
      ParCrudo par(puerto, direccion(10 + static_cast<int>(i)));
      par.enviarRegistro(registros[i]);
      const auto r = par.leerRegistro(10s);
      originales += r && r->tipo == Tipo::oferta;
    }
    // Connected in advance; all send in the last fifth of the last second
    // the records pass, and on into the next.
    std::vector<ParCrudo> pares;
    for (int i = 0; i < conexiones; ++i) pares.emplace_back(puerto, direccion(40 + i % 200));
    const auto vence = pl::Fecha(std::chrono::seconds(registros.front().hora + zv::Presentacion::vigencia)) + 800ms;
    std::this_thread::sleep_until(std::chrono::system_clock::now() + (vence - pl::Reloj::fecha()));
    for (int i = 0; i < conexiones; ++i) pares[i].enviarRegistro(registros[i % registros.size()]);
    for (auto& par : pares) {
      const auto r = par.leerRegistro(10s);
      ++repetidos;
      tomados += r && r->tipo == Tipo::oferta;
    }
  }
  seguir = false;
  ocupado.join();
  figura("registros originales tomados", std::to_string(originales) + " de " + std::to_string(rondas * registrosPorRonda));
  figura("repeticiones en el segundo en que vencen, con el anfitrión en una CPU ocupada",
         std::to_string(tomados) + " tomadas de " + std::to_string(repetidos));
}

// A record taken, replayed after the host program restarts with the same
// home and code.
void medirReinicio(const std::string& programa) {
  zv::Presentacion hola;
  {
    const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
    if (!anfitrion) return;
    hola = firmado(Tipo::hola, "iPad de Ana");
    figura("un saludo, la primera vez", intentos(hola, 1, 90));
    figura("el mismo saludo otra vez", intentos(hola, 1, 91));
  }
  const auto inicio = Reloj::now();
  const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
  if (!anfitrion) return;
  figura("el anfitrión vuelve a escuchar tras", texto(std::optional<double>(ms(Reloj::now() - inicio))));
  figura("el mismo saludo tras reiniciar el anfitrión", intentos(hola, 2, 92));
  figura("un saludo nuevo tras reiniciar", intentos(firmado(Tipo::hola, "iPad de Luis"), 1, 94));
}

bool orden(const std::string& linea) { return std::system((linea + " >/dev/null 2>&1").c_str()) == 0; }

// The signatures' file on a disk that fills up: the preferences folder is
// a 64 KiB tmpfs holding its files (in a mount namespace of this program's
// own); it is filled, 110 new greetings are taken, it is freed, 5 more are
// taken; the host is started again and all 115 are sent once more.
void medirDiscoLleno(const std::string& programa) {
  const auto carpeta = pl::Carpetas::configuracion().value() / "dev.quillomar.veltan";
  const auto preferencias = zv::pruebas::leerTexto(carpeta / "preferencias.json");
  std::filesystem::create_directories(carpeta);
  if (::unshare(CLONE_NEWNS) != 0 || !orden("mount --make-rprivate /") ||
      !orden("mount -t tmpfs -o size=64k tmpfs '" + carpeta.string() + "'")) {
    figura("disco lleno", "no se pudo montar un disco pequeño (hace falta root)");
    return;
  }
  if (!preferencias.empty()) std::ofstream(carpeta / "preferencias.json") << preferencias;
  const auto relleno = carpeta / "relleno";
  std::vector<zv::Presentacion> holas;
  std::string primera, segunda;
  {
    const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
    if (!anfitrion) return;
    orden("dd if=/dev/zero of='" + relleno.string() + "' bs=4k");
    for (int i = 0; i < 110; ++i) holas.push_back(firmado(Tipo::hola, "iPad lleno " + std::to_string(i)));
    for (int i = 0; i < 110; ++i) primera += intentos(holas[i], 1, 20 + i).substr(0, 1);
    std::filesystem::remove(relleno);
    for (int i = 0; i < 5; ++i) holas.push_back(firmado(Tipo::hola, "iPad con sitio " + std::to_string(i)));
    for (int i = 110; i < 115; ++i) primera += intentos(holas[i], 1, 20 + i).substr(0, 1);
  }
  const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
  if (!anfitrion) return;
  for (int i = 0; i < 115; ++i) segunda += intentos(holas[i], 1, 140 + i % 100).substr(0, 1);
  const auto ofertas = [](const std::string& s) { return std::to_string(std::count(s.begin(), s.end(), '1')); };
  figura("disco lleno: ofertas a 115 saludos nuevos", ofertas(primera) + " de 115");
  figura("disco lleno: ofertas a los mismos 115 tras reiniciar", ofertas(segunda) + " de 115");
  figura("disco lleno: líneas que dicen que se vuelve a anotar",
         std::to_string(lineasDelRegistro("Firmas: los registros tomados vuelven a anotarse")));
}

void medirOfertasPendientes(const std::string& programa, int limite) {
  const std::string prefijo = prefijoDelLimite(limite);
  const auto anfitrion = anfitrionQueEscucha(programa, limite, prefijo);
  if (!anfitrion) return;
  const pid_t pid = anfitrion->pid();
  // The log file missed lines of a spell when it says so.
  const std::string perdidas = "líneas más no llegaron al archivo";
  const int esperasAntes = lineasDelRegistro(lineaDeEspera), perdidasAntes = lineasDelRegistro(perdidas);
  figura(prefijo + "visor antes", texto(conectarVisor()));
  std::this_thread::sleep_for(1s);
  const long hilosAntes = zv::pruebas::hilosDe(pid), descriptoresAntes = descriptores(pid);
  Pico hilos(pid, zv::pruebas::hilosDe), abiertos(pid, descriptores);
  constexpr int saludos = 120;
  std::vector<ParCrudo> pares;
  for (int i = 0; i < saludos; ++i) {
    auto& par = pares.emplace_back(puerto, direccion(90));
    par.enviarRegistro(firmado(Tipo::hola, "iPad que no responde " + std::to_string(i)));
  }
  std::this_thread::sleep_for(1s);
  const auto otro = saludoInmediato(91, "iPad durante la racha");
  // Each gets its offer or is closed, within 5 s for all.
  int ofertas = 0, cerradas = 0;
  const auto hasta = Reloj::now() + 5s;
  for (auto& par : pares) {
    const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - Reloj::now());
    const auto r = par.leerRegistro(std::max(queda, 10ms));
    if (r && r->tipo == Tipo::oferta) {
      ++ofertas;
    } else {
      cerradas += par.esperarCierre(10ms).has_value();
    }
  }
  const long picoDeHilos = hilos.parar(), picoDeDescriptores = abiertos.parar();
  figura(prefijo + std::to_string(saludos) + " saludos sin respuesta: ofertas, conexiones cerradas sin oferta, ni una cosa ni otra",
         std::to_string(ofertas) + ", " + std::to_string(cerradas) + ", " + std::to_string(saludos - ofertas - cerradas));
  figura(prefijo + "hilos del anfitrión antes, pico", std::to_string(hilosAntes) + ", " + std::to_string(picoDeHilos));
  figura(prefijo + "descriptores del anfitrión antes, pico",
         std::to_string(descriptoresAntes) + ", " + std::to_string(picoDeDescriptores));
  figura(prefijo + "saludo de otro visor durante la racha", texto(otro));
  pares.clear();
  for (int i = 0; i < 200 && descriptores(pid) > descriptoresAntes + 2; ++i) std::this_thread::sleep_for(50ms);
  figura(prefijo + "visor después", texto(conectarVisor()));
  figura(prefijo + "líneas de espera en el archivo del registro",
         std::to_string(lineasDelRegistro(lineaDeEspera) - esperasAntes) + " (líneas que dicen cuántas no llegaron: " +
             std::to_string(lineasDelRegistro(perdidas) - perdidasAntes) + ")");
}

void medirReflejos(const std::string& programa) {
  const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
  if (!anfitrion) return;
  medirReflejos(anfitrion->pid());
  figura("visor al final", texto(conectarVisor()));
}

// 400 connections opened, held and closed under a descriptor limit; the
// waiting room's places follow the limit (16 under 60), so the strangers
// leave descriptors over and the offers that follow run the listener out.
void medirConPocosDescriptores(const std::string& programa, int limite) {
  const std::string prefijo = prefijoDelLimite(limite);
  const auto anfitrion = anfitrionQueEscucha(programa, limite, prefijo);
  if (!anfitrion) return;
  const pid_t pid = anfitrion->pid();
  const int esperasAntes = lineasDelRegistro(lineaDeEspera);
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
  if (durante < limite - 1) {
    // Strangers no longer run the host out of descriptors; viewers that
    // greet, each holding an offer, still can.
    std::vector<ParCrudo> saludados;
    int ofertas = 0;
    for (int i = 0; i < 300 && descriptores(pid) < limite - 1; ++i) {
      auto& par = saludados.emplace_back(puerto, direccion(100 + i % 100));
      par.enviarRegistro(firmado(Tipo::hola, "iPad que espera " + std::to_string(i)));
      const auto r = par.leerRegistro(10s);
      if (!r || r->tipo != Tipo::oferta) break;
      ++ofertas;
    }
    // One more, which the listener cannot take while they hold everything.
    ParCrudo otro(puerto);
    std::this_thread::sleep_for(1s);
    figura(prefijo + "ofertas pendientes hasta agotar los descriptores",
           std::to_string(ofertas) + " (descriptores del anfitrión " + std::to_string(descriptores(pid)) + ")");
  }
  for (int i = 0; i < 200 && descriptores(pid) > antes + 2; ++i) std::this_thread::sleep_for(50ms);
  figura(prefijo + "visor después", texto(conectarVisor()));
  figura(prefijo + "líneas de espera en el registro", std::to_string(lineasDelRegistro(lineaDeEspera) - esperasAntes));
}

// --- Floods that outpace the waiting room ------------------------------------

// Strangers, one connection from each of `origenes`, that say nothing and
// connect again as soon as the host closes them; parar() tells how many
// connections they opened.
class ExtranosLentos : public EnMarcha {
 public:
  explicit ExtranosLentos(std::vector<std::string> origenes) {
    hilos_.emplace_back([this, origenes] {
      std::vector<pollfd> vigilados;
      for (const auto& o : origenes) vigilados.push_back({conectarDesde(o), POLLIN, 0});
      cuenta_ = static_cast<long>(origenes.size());
      while (sigue_) {
        if (::poll(vigilados.data(), vigilados.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < origenes.size(); ++i) {
          if (!vigilados[i].revents) continue;
          ::close(vigilados[i].fd);
          vigilados[i] = {conectarDesde(origenes[i]), POLLIN, 0};
          ++cuenta_;
        }
      }
      for (const auto& v : vigilados) ::close(v.fd);
    });
  }
};

// While a flood runs: a viewer from `desde` greets after each pause in
// turn, 20 times each, one try every 700 ms and at least 30 s in all.
// `parar` ends the flood and tells how many connections it opened.
void saludosDurante(pid_t pid, const std::string& que, const std::string& desde,
                    const std::vector<std::chrono::milliseconds>& pausas, const std::function<long()>& parar) {
  constexpr int veces = 20;
  static int saludos = 0;
  const double residenteAntes = zv::pruebas::residenteMiB(pid);
  PicoDeDescriptores pico(pid);
  const double cpuAntes = zv::pruebas::segundosDeCPU(pid);
  const auto inicio = Reloj::now();
  std::vector<std::vector<double>> tiempos(pausas.size());
  for (std::size_t i = 0; i < veces * pausas.size(); ++i) {
    std::this_thread::sleep_until(inicio + 1s + i * 700ms);
    const auto p = i % pausas.size();
    if (auto t = saludoTras(desde, pausas[p], "iPad en la oleada " + std::to_string(++saludos))) tiempos[p].push_back(*t);
  }
  std::this_thread::sleep_until(inicio + 30s);
  const double residente = zv::pruebas::residenteMiB(pid);
  const long abiertas = parar();
  const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
  for (std::size_t p = 0; p < pausas.size(); ++p)
    figura(que + ", saludo a los " + std::to_string(pausas[p].count()) + " ms, ofertas", resumen(tiempos[p], veces));
  char b[160];
  std::snprintf(b, sizeof b, "%ld; residente +%.0f MiB; %.0f conexiones por segundo; CPU del anfitrión %.1f s en %.0f s",
                pico.parar(), residente - residenteAntes, static_cast<double>(abiertas) / segundos,
                zv::pruebas::segundosDeCPU(pid) - cpuAntes, segundos);
  figura(que + ", pico de descriptores del anfitrión", b);
}

// Floods of 600 to 1,500 connections a second, each for 30 s, from 200
// addresses, from the viewer's own, or from its IPv6 /64, each connection
// silent until the host closes it or its 10 s are up, while a viewer greets
// at once or a moment after connecting; then 200 strangers that come back
// as soon as they are closed.
void medirOleadas(const std::string& programa, std::optional<int> limite) {
  const std::string prefijo = prefijoDelLimite(limite);
  const auto anfitrion = anfitrionQueEscucha(programa, limite, prefijo);
  if (!anfitrion) return;
  const pid_t pid = anfitrion->pid();
  figura(prefijo + "límite de descriptores del anfitrión", zv::pruebas::limiteBlandoDeDescriptores(pid));
  const long antes = descriptores(pid);
  const double residenteAntes = zv::pruebas::residenteMiB(pid);
  // Longer than the host lets a stranger wait: only the host ends them.
  constexpr auto callada = 11s;
  const std::string visor = "127.0.0.250";
  const auto durante = [&](Inundacion& oleada) { return [&oleada] { return oleada.parar(); }; };
  {
    Inundacion oleada(deLoopback(10, 200), 1500, 8, callada);
    if (limite) figura(prefijo + "visor completo durante la oleada", texto(conectarVisor()));
    saludosDurante(pid, prefijo + "1500/s desde 200 direcciones", visor, {0ms, 100ms}, durante(oleada));
  }
  {
    Inundacion oleada({visor}, 1500, 8, callada);
    saludosDurante(pid, prefijo + "1500/s desde la dirección del visor", visor, {0ms, 100ms}, durante(oleada));
  }
  if (!limite) {
    // The viewer's /64 on loopback: every address of fd77::/64 is local.
    if (std::system("ip -6 route add local fd77::/64 dev lo") == 0) {
      std::vector<std::string> vecinos;
      for (int n = 0x10; n < 0x10 + 200; ++n) vecinos.push_back("fd77::1:" + std::to_string(n));
      Inundacion oleada(vecinos, 1500, 8, callada);
      saludosDurante(pid, "1500/s desde 200 direcciones de la /64 del visor", "fd77::250", {0ms, 100ms},
                     durante(oleada));
    } else {
      figura("1500/s desde la /64 del visor", "sin ruta local para fd77::/64");
    }
    {
      Inundacion oleada(deLoopback(10, 200), 600, 8, callada);
      saludosDurante(pid, "600/s desde 200 direcciones", visor, {200ms}, durante(oleada));
    }
    {
      ExtranosLentos lentos(deLoopback(10, 200));
      saludosDurante(pid, "200 extraños que vuelven al cerrarse", visor, {0ms}, [&lentos] { return lentos.parar(); });
    }
  }
  for (int i = 0; i < 300 && descriptores(pid) > antes + 2; ++i) std::this_thread::sleep_for(50ms);
  char b[96];
  std::snprintf(b, sizeof b, "%ld, %ld; residente %.0f MiB, %.0f MiB", antes, descriptores(pid), residenteAntes,
                zv::pruebas::residenteMiB(pid));
  figura(prefijo + "descriptores del anfitrión antes y después de las oleadas", b);
  figura(prefijo + "visor al final", texto(conectarVisor()));
}

// --- Strangers stalled inside a frame ----------------------------------------

// The host's resident memory in KiB, as Pico samples it.
long residenteKiB(pid_t pid) { return static_cast<long>(zv::pruebas::residenteMiB(pid) * 1024); }

std::string mib(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.0f MiB", v);
  return b;
}

// One flood after another on one host, each of 600 strangers a second for
// 20 s from 200 addresses, each announcing a frame of 64, 16 or 4 KiB and
// sending all of it but its last byte, then nothing until the host closes
// it or its 11 s are up; meanwhile a viewer greets once a second. For each:
// the host's peak resident memory, and what stays 8 s after the flood.
void medirEstancados(const std::string& programa) {
  const auto anfitrion = anfitrionQueEscucha(programa, std::nullopt, "");
  if (!anfitrion) return;
  const pid_t pid = anfitrion->pid();
  const long antes = descriptores(pid);
  figura("residente del anfitrión al empezar", mib(zv::pruebas::residenteMiB(pid)));
  for (const std::uint32_t kib : {64u, 16u, 4u}) {
    const std::uint32_t longitud = kib * 1024;
    std::vector<std::uint8_t> bytes(4 + longitud - 1, 'x');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(longitud >> (24 - 8 * i));
    const std::string que = "extraños a un byte del final de una trama de " + std::to_string(kib) + " KiB";
    constexpr int saludos = 18;
    std::vector<double> tiempos;
    Pico residente(pid, residenteKiB);
    PicoDeDescriptores abiertos(pid);
    const auto inicio = Reloj::now();
    long conexiones;
    {
      Inundacion oleada(deLoopback(10, 200), 600, 8, 11s, bytes);
      for (int i = 0; i < saludos; ++i) {
        std::this_thread::sleep_until(inicio + 2s + i * 1s);
        if (auto t = saludoTras("127.0.0.250", 0ms, "iPad entre extraños " + std::to_string(kib) + " " +
                                                        std::to_string(i)))
          tiempos.push_back(*t);
      }
      std::this_thread::sleep_until(inicio + 20s);
      conexiones = oleada.parar();
    }
    const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    const double pico = static_cast<double>(residente.parar()) / 1024;
    const long picoDeDescriptores = abiertos.parar();
    std::this_thread::sleep_for(8s);
    figura(que + ", saludos durante la oleada, ofertas", resumen(tiempos, saludos));
    char b[160];
    std::snprintf(b, sizeof b, "%.0f MiB; %.0f MiB (pico de descriptores %ld; %.0f conexiones por segundo)", pico,
                  zv::pruebas::residenteMiB(pid), picoDeDescriptores, static_cast<double>(conexiones) / segundos);
    figura(que + ", residente del anfitrión en el pico y 8 s después", b);
  }
  for (int i = 0; i < 300 && descriptores(pid) > antes + 2; ++i) std::this_thread::sleep_for(50ms);
  figura("residente del anfitrión al final", mib(zv::pruebas::residenteMiB(pid)));
  figura("visor al final", texto(conectarVisor()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "uso: medir_puerta <programa del anfitrión> [puerta|reflejos|inundacion|registros|descriptores|\n"
                 "                                            oleadas|firmas|pendientes|vencimiento|reinicio|\n"
                 "                                            estancados|lleno...]\n";
    return 2;
  }
  // No Avahi daemon of the machine hears of the host.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);
  zv::pruebas::redDelVisor();
  const std::string programa = argv[1];
  std::vector<std::string> partes(argv + 2, argv + argc);
  auto toca = [&](const std::string& parte) {
    if (!partes.empty() && std::find(partes.begin(), partes.end(), parte) == partes.end()) return false;
    // The records a part takes are kept in the home they all share, and
    // would still fill the next part's set for a minute.
    std::error_code e;
    if (const auto carpeta = pl::Carpetas::configuracion())
      std::filesystem::remove(*carpeta / "dev.quillomar.veltan" / "firmas-vistas", e);
    return true;
  };
  if (toca("puerta")) medirSinLimite(programa);
  if (toca("reflejos")) medirReflejos(programa);
  if (toca("inundacion")) {
    medirInundacion(programa, std::nullopt);
    medirInundacion(programa, 256);
  }
  if (toca("registros")) medirRegistros(programa);
  if (toca("oleadas")) {
    medirOleadas(programa, std::nullopt);
    medirOleadas(programa, 256);
  }
  if (toca("descriptores")) {
    medirConPocosDescriptores(programa, 256);
    medirConPocosDescriptores(programa, 60);
  }
  if (toca("firmas")) medirFirmas(programa);
  if (toca("vencimiento")) medirElSegundoQueVence(programa);
  if (toca("reinicio")) medirReinicio(programa);
  if (toca("pendientes")) {
    medirOfertasPendientes(programa, 256);
    medirOfertasPendientes(programa, 96);
  }
  if (toca("estancados")) medirEstancados(programa);
  // Last: it mounts a small disk over the preferences for the rest of the
  // run.
  if (!partes.empty() && toca("lleno")) medirDiscoLleno(programa);
  return 0;
}
