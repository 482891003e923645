// Measures the one-host lock against the host program as a user's second
// launch meets it: a launch folder spoilt in each known way (before the
// first launch and while a host runs), the launch name held by another user
// before the first launch, the launch folder removed or replaced while a
// host runs and another user holds the name, a launch racing a quit, a host
// out of descriptors, and a slow client of the same user on the launch
// socket.
// Every host runs off screen with a home of its own; each line printed is
// one figure. Run by scripts/medir_lanzamiento.sh.
//
//   medir_lanzamiento <host program> [rounds of the quit race] [parts]
//
// where parts, when given, names some of: carpeta, ajeno, quitada, lento,
// descriptores, salida.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/HogarDeAnfitrion.h"
#include "comun/OcupanteDelNombre.h"
#include "comun/ProcesosDePrueba.h"

namespace {

namespace fs = std::filesystem;
namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

fs::path programa;
fs::path raiz;
int hogares = 0;

long ms(Reloj::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

using Hogar = zv::pruebas::HogarDeAnfitrion;
using zv::pruebas::leerTexto;

std::unique_ptr<Hogar> nuevoHogar() {
  return std::make_unique<Hogar>(raiz / ("h" + std::to_string(++hogares)), programa);
}

pl::ProcesoHijo& lanzar(Hogar& h) {
  auto* p = h.lanzar();
  if (!p) {
    std::cerr << "no se pudo lanzar " << programa << "\n";
    std::exit(2);
  }
  return *p;
}

void terminarTodo(Hogar& h) {
  if (const int n = h.terminarTodo()) std::cerr << n << " procesos no terminaron y se mataron\n";
}

// What a launch did: its exit status, or -1 when it stays as a host.
struct Fin {
  int estado;
  long milisegundos;
};
Fin esperarLanzamiento(Hogar& h, pl::ProcesoHijo& p, Reloj::time_point desde) {
  zv::pruebas::esperarHasta([&] { return !p.corriendo() || h.presente(p); }, 30s);
  const auto t = ms(Reloj::now() - desde);
  if (p.corriendo()) return {-1, t};
  const auto& fin = *p.terminacion();
  return {fin.motivo == pl::Terminacion::Motivo::salida ? fin.estado : 128 + fin.estado, t};
}

// The log's lines that contain `texto`, after `desde` bytes, with the home
// written "~", so that rounds in homes of their own read alike.
std::string lineasCon(const Hogar& h, const std::string& texto, std::size_t desde = 0) {
  const auto todo = leerTexto(h.diario());
  std::stringstream s(todo.substr(std::min(desde, todo.size())));
  std::string r;
  const auto hogar = h.ruta.string();
  for (std::string l; std::getline(s, l);) {
    if (l.find(texto) == std::string::npos) continue;
    for (auto i = l.find(hogar); i != std::string::npos; i = l.find(hogar, i)) l.replace(i, hogar.size(), "~");
    r += (r.empty() ? "" : " | ") + l.substr(std::min<std::size_t>(25, l.size()));
  }
  return r;
}

const char* textoDeFin(int estado) {
  static char b[32];
  if (estado < 0) return "queda como anfitrión";
  std::snprintf(b, sizeof b, "sale con %d", estado);
  return b;
}

// --- A spoilt launch folder -----------------------------------------------------------

void carpetasEstropeadas() {
  if (::geteuid() != 0) std::cout << "carpeta: «lanzamiento es de otro usuario» solo como root\n";
  for (const auto& dano : zv::pruebas::danosDelLanzamiento()) {
    const auto& como = dano.nombre;
    for (const bool antes : {false, true}) {
      auto hogar = nuevoHogar();
      auto& h = *hogar;
      if (antes) dano.estropear(h.lanzamiento());
      const auto primero = h.anfitrion();
      if (!primero) {
        std::cout << "carpeta: " << como << (antes ? " (antes del primer arranque)" : " (con el anfitrión abierto)")
                  << ": el primer arranque no quedó como anfitrión; " << lineasCon(h, "ERROR") << "\n";
        terminarTodo(h);
        continue;
      }
      if (!antes) dano.estropear(h.lanzamiento());
      const auto desde = leerTexto(h.diario()).size();
      const auto t0 = Reloj::now();
      auto& segundo = lanzar(h);
      const auto fin = esperarLanzamiento(h, segundo, t0);
      // A second host would have taken its place by now; give it the
      // time a start-up takes to show.
      zv::pruebas::esperarHasta([&] { return h.anfitrionesVivos() > 1; }, 1s);
      std::cout << "carpeta: " << como << (antes ? " (antes del primer arranque)" : " (con el anfitrión abierto)")
                << ": el segundo arranque " << textoDeFin(fin.estado) << " en " << fin.milisegundos
                << " ms; anfitriones: " << h.anfitrionesVivos() << "; diario: «" << lineasCon(h, "No se", desde)
                << "»\n";
      terminarTodo(h);
    }
  }
}

// --- The launch name held by another user -----------------------------------------------

// Before each first launch, with a clean home, another uid holds the name in
// one way: the launch should become the one host, a second launch should
// hand over to it, and the log should name the hold.
// `vueltas` rounds, each in a home of its own while another uid holds its
// launch name; a round in which that user could not take it counts as bad.
template <class Vuelta>
void conElNombreAjeno(zv::pruebas::OcupanteDelNombre::Forma forma, int vueltas, std::map<std::string, int>& malas,
                      Vuelta&& vuelta) {
  for (int i = 0; i < vueltas; ++i) {
    auto hogar = nuevoHogar();
    zv::pruebas::OcupanteDelNombre ocupante(hogar->lanzamiento(), forma);
    if (!ocupante.ocupando()) {
      ++malas["el otro usuario no pudo tomar el nombre"];
      continue;
    }
    vuelta(*hogar);
  }
}

void nombreAjeno() {
  using Ocupante = zv::pruebas::OcupanteDelNombre;
  if (!Ocupante::posible()) {
    std::cout << "nombre ajeno: solo como root, que puede hacerse otro usuario\n";
    return;
  }
  constexpr int vueltas = 5;
  for (const auto forma : Ocupante::formas) {
    const std::string nombre = std::string("nombre ajeno (") + Ocupante::nombre(forma) + ")";
    int bien = 0;
    long peorPrimero = 0, peorSegundo = 0;
    std::map<std::string, int> malas;
    std::string diario;
    conElNombreAjeno(forma, vueltas, malas, [&](Hogar& h) {
      auto t0 = Reloj::now();
      const auto primero = esperarLanzamiento(h, lanzar(h), t0);
      t0 = Reloj::now();
      const auto segundo = esperarLanzamiento(h, lanzar(h), t0);
      zv::pruebas::esperarHasta([&] { return h.anfitrionesVivos() > 1; }, 1s);
      const int vivos = h.anfitrionesVivos();
      peorPrimero = std::max(peorPrimero, primero.milisegundos);
      peorSegundo = std::max(peorSegundo, segundo.milisegundos);
      const auto linea = lineasCon(h, "otro usuario");
      if (primero.estado < 0 && segundo.estado == 0 && vivos == 1 && !linea.empty()) {
        ++bien;
        diario = linea;
      } else {
        ++malas[std::string("el primer arranque ") + textoDeFin(primero.estado) + ", el segundo " +
                textoDeFin(segundo.estado) + ", anfitriones: " + std::to_string(vivos) + "; diario: «" +
                (linea.empty() ? lineasCon(h, "ERROR") : linea) + "»"];
      }
      terminarTodo(h);
    });
    std::cout << nombre << ": " << bien << " de " << vueltas
              << " vueltas con un solo anfitrión, el segundo arranque sale con 0 y el diario nombra al otro usuario"
              << "; el primer arranque tardó hasta " << peorPrimero << " ms, el segundo hasta " << peorSegundo
              << " ms";
    if (!diario.empty()) std::cout << "; diario: «" << diario << "»";
    std::cout << "\n";
    for (const auto& [que, n] : malas) std::cout << nombre << ": " << n << " vueltas MAL: " << que << "\n";
  }
}

// --- The launch folder taken away while another user holds the name -------------------

// A host runs, reachable through its launch folder alone as another uid
// holds the name; the folder is removed, or put aside and made again
// empty, and a second launch follows at once, a third once the second has
// settled. Counted 10 s after the second launch: the hosts alive, and which
// host the third launch was shown.
void carpetaQuitada() {
  using Ocupante = zv::pruebas::OcupanteDelNombre;
  if (!Ocupante::posible()) {
    std::cout << "carpeta quitada: solo como root, que puede hacerse otro usuario\n";
    return;
  }
  constexpr int vueltas = 5;
  struct Manera {
    const char* nombre;
    void (*quitar)(const fs::path&);
  };
  const Manera maneras[] = {
      {"borrada", [](const fs::path& c) { fs::remove_all(c); }},
      {"cambiada por otra vacía",
       [](const fs::path& c) {
         fs::rename(c, c.string() + ".vieja");
         fs::create_directory(c);
         fs::permissions(c, fs::perms::owner_all);
       }},
  };
  for (const auto forma : Ocupante::formas) {
    for (const auto& manera : maneras) {
      const std::string nombre =
          std::string("carpeta ") + manera.nombre + " (nombre " + Ocupante::nombre(forma) + ")";
      int bien = 0;
      long peorSegundo = 0, peorTercero = 0;
      std::map<std::string, int> malas;
      std::string retoma;
      conElNombreAjeno(forma, vueltas, malas, [&](Hogar& h) {
        auto* a = h.anfitrion();
        if (!a) {
          ++malas["el primer arranque no quedó como anfitrión; " + lineasCon(h, "ERROR")];
          terminarTodo(h);
          return;
        }
        const auto desde = leerTexto(h.diario()).size();
        manera.quitar(h.lanzamiento());
        const auto t0 = Reloj::now();
        auto& b = lanzar(h);
        const auto segundo = esperarLanzamiento(h, b, t0);
        const auto antesDelTercero = leerTexto(h.diario()).size();
        auto t1 = Reloj::now();
        auto& c = lanzar(h);
        const auto tercero = esperarLanzamiento(h, c, t1);
        std::this_thread::sleep_until(t0 + 10s);
        const int vivos = h.anfitrionesVivos();
        peorSegundo = std::max(peorSegundo, segundo.milisegundos);
        peorTercero = std::max(peorTercero, tercero.milisegundos);
        // The host the third launch names in its hand-over line.
        const auto mostrado = lineasCon(h, "ya está abierto (proceso", antesDelTercero);
        const auto de = [&](const pl::ProcesoHijo& p) {
          return mostrado.find("(proceso " + std::to_string(p.idDelProceso()) + ")") != std::string::npos;
        };
        const std::string quien = de(*a) ? "el primero" : de(b) ? "el segundo" : "ninguno";
        const auto linea = lineasCon(h, "lanzamiento", desde);
        if (vivos == 1 && a->corriendo() && segundo.estado == 0 && tercero.estado == 0 && quien == "el primero") {
          ++bien;
          retoma = linea;
        } else {
          ++malas[std::string("el segundo arranque ") + textoDeFin(segundo.estado) + ", el tercero " +
                  textoDeFin(tercero.estado) + " y se le mostró " + quien + "; anfitriones a los 10 s: " +
                  std::to_string(vivos) + (a->corriendo() ? "" : " (el primero ya no)") + "; diario: «" +
                  lineasCon(h, "ERROR", desde) + "»"];
        }
        terminarTodo(h);
      });
      std::cout << nombre << ": " << bien << " de " << vueltas
                << " vueltas con un solo anfitrión a los 10 s, el primero, que el segundo y el tercer arranque"
                << " muestran saliendo con 0; el segundo tardó hasta " << peorSegundo << " ms, el tercero hasta "
                << peorTercero << " ms";
      if (!retoma.empty()) std::cout << "; diario: «" << retoma << "»";
      std::cout << "\n";
      for (const auto& [que, n] : malas) std::cout << nombre << ": " << n << " vueltas MAL: " << que << "\n";
    }
  }
}

// --- A launch racing a quit -------------------------------------------------------------

// A host is asked to quit while a launch meets it. `alineada`: the launch's
// request already waits in the host's socket when the quit signal arrives
// (the host is stopped meanwhile), so both reach it at once; otherwise the
// quit signal goes first and the launch starts right after it.
void carreraConLaSalida(int vueltas, bool alineada) {
  const std::string nombre = alineada ? "salida con el pedido ya esperando" : "salida y arranque seguidos";
  auto hogar = nuevoHogar();
  auto& h = *hogar;
  pl::ProcesoHijo* actual = h.anfitrion();
  std::map<std::string, int> cuenta;
  long peor = 0;
  for (int vuelta = 0; vuelta < vueltas && actual; ++vuelta) {
    const auto desde = leerTexto(h.diario()).size();
    const pid_t viejo = actual->idDelProceso();
    auto t0 = Reloj::now();
    pl::ProcesoHijo* nuevo = nullptr;
    if (alineada) {
      ::kill(viejo, SIGSTOP);
      zv::pruebas::esperarHasta([&] { return zv::pruebas::letraDeEstado(viejo) == 'T'; }, 5s);
      t0 = Reloj::now();
      nuevo = &lanzar(h);
      const pid_t n = nuevo->idDelProceso();
      zv::pruebas::esperarHasta([&] { return zv::pruebas::esperaRespuesta(n) || !nuevo->corriendo(); }, 5s);
      ::kill(viejo, SIGTERM);
      ::kill(viejo, SIGCONT);
    } else {
      ::kill(viejo, SIGTERM);
      t0 = Reloj::now();
      nuevo = &lanzar(h);
    }
    const auto fin = esperarLanzamiento(h, *nuevo, t0);
    zv::pruebas::esperarFin(*actual, 20s);
    peor = std::max(peor, fin.milisegundos);
    const int vivos = h.anfitrionesVivos();
    std::string resultado;
    if (fin.estado < 0 && vivos == 1) {
      resultado = "el arranque queda como el único anfitrión";
      actual = nuevo;
    } else if (fin.estado == 1 && vivos == 0 && !lineasCon(h, "este arranque termina", desde).empty()) {
      resultado = "sale con 1 y lo dice: " + lineasCon(h, "este arranque termina", desde);
      actual = h.anfitrion();
    } else {
      resultado = std::string("MAL: el arranque ") + textoDeFin(fin.estado) + " y quedan " + std::to_string(vivos) +
                  " anfitriones";
      terminarTodo(h);
      actual = h.anfitrion();
    }
    ++cuenta[resultado];
    // Only the hosts and launches of this round matter from here on.
    std::erase_if(h.procesos, [&](auto& p) { return p.get() != actual && !p->corriendo(); });
  }
  for (const auto& [resultado, n] : cuenta)
    std::cout << nombre << ": " << n << " de " << vueltas << " vueltas: " << resultado << "\n";
  std::cout << nombre << ": el arranque más lento tardó " << peor << " ms\n";
  terminarTodo(h);
}

// --- Out of descriptors --------------------------------------------------------------------

void sinDescriptores() {
  auto hogar = nuevoHogar();
  auto& h = *hogar;
  auto* a = h.anfitrion();
  if (!a) return;
  const pid_t pid = a->idDelProceso();
  // Out of descriptors: every number under the limit taken.
  const auto hueco = static_cast<rlim_t>(zv::pruebas::primerDescriptorLibre(pid));
  rlimit limite{hueco, hueco};
  rlimit antes{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &antes) != 0 || ::prlimit(pid, RLIMIT_NOFILE, &limite, nullptr) != 0) {
    std::perror("prlimit");
    return;
  }
  const auto llenos = zv::pruebas::descriptoresAbiertos(pid).size();
  // A first launch during the spell, then a second one while the CPU the
  // host spends meanwhile is read.
  auto t0 = Reloj::now();
  const auto primero = esperarLanzamiento(h, lanzar(h), t0);
  const auto cpu0 = zv::pruebas::segundosDeCPU(pid);
  t0 = Reloj::now();
  const auto segundo = esperarLanzamiento(h, lanzar(h), t0);
  std::this_thread::sleep_until(t0 + 5s);
  const auto cpu = std::lround((zv::pruebas::segundosDeCPU(pid) - cpu0) * 1000);
  std::cout << "descriptores: " << llenos << " abiertos con un límite de " << limite.rlim_cur
            << "; un arranque " << textoDeFin(primero.estado) << " en " << primero.milisegundos
            << " ms; luego CPU del anfitrión " << cpu << " ms en " << ms(Reloj::now() - t0)
            << " ms, mientras otro arranque " << textoDeFin(segundo.estado) << " en " << segundo.milisegundos
            << " ms; anfitriones: " << h.anfitrionesVivos() << "\n";
  ::prlimit(pid, RLIMIT_NOFILE, &antes, nullptr);
  terminarTodo(h);
}

// --- A slow client of the same user -----------------------------------------------------

void clienteLento() {
  auto hogar = nuevoHogar();
  auto& h = *hogar;
  if (!h.anfitrion()) return;
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  const auto ruta = (h.lanzamiento() / "enchufe").string();
  std::memcpy(d.sun_path, ruta.data(), std::min(ruta.size(), sizeof d.sun_path - 1));
  if (::connect(s, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) {
    std::perror("connect");
    return;
  }
  const auto conectado = Reloj::now();
  std::atomic<bool> fin{false};
  std::atomic<long> cortado{-1};
  std::thread goteo([&] {
    while (!fin) {
      if (::send(s, "x", 1, MSG_NOSIGNAL) != 1) {
        cortado = ms(Reloj::now() - conectado);
        return;
      }
      for (int i = 0; i < 15 && !fin; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(200ms);
  const auto t0 = Reloj::now();
  auto& segundo = lanzar(h);
  const auto r = esperarLanzamiento(h, segundo, t0);
  // How long the slow client was kept: the end of its connection.
  char c;
  timeval tv{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const bool cerrada = ::recv(s, &c, 1, 0) == 0;
  const auto hastaElCierre = ms(Reloj::now() - conectado);
  fin = true;
  goteo.join();
  ::close(s);
  std::cout << "cliente lento: el segundo arranque " << textoDeFin(r.estado) << " en " << r.milisegundos
            << " ms; anfitriones: " << h.anfitrionesVivos() << "; el cliente lento "
            << (cerrada ? "fue cortado a los " + std::to_string(hastaElCierre) + " ms" : std::string("sigue abierto"))
            << "\n";
  terminarTodo(h);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "uso: medir_lanzamiento <programa del anfitrión> [vueltas de la carrera] [partes]\n";
    return 2;
  }
  programa = fs::absolute(argv[1]);
  const int vueltas = argc > 2 ? std::atoi(argv[2]) : 100;
  ::signal(SIGPIPE, SIG_IGN);
  char plantilla[] = "/tmp/zv-medir-lanzamiento-XXXXXX";
  if (!::mkdtemp(plantilla)) return 2;
  raiz = plantilla;

  const std::string solo = argc > 3 ? argv[3] : "";
  auto toca = [&](const char* parte) { return solo.empty() || solo.find(parte) != std::string::npos; };
  if (toca("carpeta")) carpetasEstropeadas();
  if (toca("ajeno")) nombreAjeno();
  if (toca("quitada")) carpetaQuitada();
  if (toca("lento")) clienteLento();
  if (toca("descriptores")) sinDescriptores();
  if (toca("salida")) {
    carreraConLaSalida(vueltas, true);
    carreraConLaSalida(vueltas, false);
  }

  std::error_code e;
  fs::remove_all(raiz, e);
  return 0;
}
