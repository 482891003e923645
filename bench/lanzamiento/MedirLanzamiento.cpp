// Measures the one-host lock against the host program as a user's second
// launch meets it: a launch folder spoilt in each known way (before the
// first launch and while a host runs), a launch racing a quit, a host out
// of descriptors, and a slow client of the same user on the launch socket.
// Every host runs off screen with a home of its own; each line printed is
// one figure. Run by scripts/medir_lanzamiento.sh.
//
//   medir_lanzamiento <host program> [rounds of the quit race] [parts]
//
// where parts, when given, names some of: carpeta, lento, descriptores,
// salida.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/PuertosDePrueba.h"

namespace {

namespace fs = std::filesystem;
namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

fs::path programa;
fs::path raiz;
int hogares = 0;

long ms(Reloj::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

std::string leer(const fs::path& ruta) {
  std::ifstream f(ruta);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One home with its hosts and launches.
struct Hogar {
  fs::path ruta;
  std::uint16_t puerto = 0;
  std::vector<std::unique_ptr<pl::ProcesoHijo>> procesos;

  fs::path diario() const { return ruta / "Library/Logs/ZV Veltan/ZV Vesk Lintrel.log"; }
  fs::path lanzamiento() const { return ruta / ".config/dev.quillomar.veltan.mac/lanzamiento"; }

  static Hogar nuevo() {
    Hogar h;
    h.ruta = raiz / ("h" + std::to_string(++hogares));
    fs::create_directories(h.ruta / "run");
    fs::permissions(h.ruta / "run", fs::perms::owner_all);
    fs::create_directories(h.ruta / ".config/dev.quillomar.veltan");
    h.puerto = zv::pruebas::puertoLibre();
    std::ofstream(h.ruta / ".config/dev.quillomar.veltan/preferencias.json")
        << "{\"puerto\": " << h.puerto << "}";
    return h;
  }

  pl::ProcesoHijo& lanzar() {
    auto p = std::make_unique<pl::ProcesoHijo>(
        programa, std::vector<std::string>{},
        pl::OpcionesDeProceso{.carpeta = std::nullopt,
                              .entorno = zv::pruebas::entornoCon({{"HOME", ruta.string()},
                                                                  {"XDG_CONFIG_HOME", (ruta / ".config").string()},
                                                                  {"XDG_RUNTIME_DIR", (ruta / "run").string()},
                                                                  {"QT_QPA_PLATFORM", "offscreen"},
                                                                  {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv"}}),
                              .salidasNulas = true});
    if (!p->lanzar()) {
      std::cerr << "no se pudo lanzar " << programa << "\n";
      std::exit(2);
    }
    procesos.push_back(std::move(p));
    return *procesos.back();
  }

  // Whether `p` became a host: its start line is in the log.
  bool esAnfitrion(pl::ProcesoHijo& p) {
    return leer(diario()).find("en marcha (proceso " + std::to_string(p.idDelProceso()) + ")") != std::string::npos;
  }
  bool presente(pl::ProcesoHijo& p) {
    const auto texto = leer(diario());
    const auto inicio = texto.find("en marcha (proceso " + std::to_string(p.idDelProceso()) + ")");
    return inicio != std::string::npos && texto.find("Presencia: arranca", inicio) != std::string::npos;
  }
  // A first host, once its presence is up.
  pl::ProcesoHijo* anfitrion() {
    auto& p = lanzar();
    if (!zv::pruebas::esperarHasta([&] { return presente(p) || !p.corriendo(); }, 30s) || !p.corriendo()) return nullptr;
    return &p;
  }
  // What a launch did: its exit status, or -1 when it stays as a host.
  struct Fin {
    int estado;
    long milisegundos;
  };
  Fin esperarLanzamiento(pl::ProcesoHijo& p, Reloj::time_point desde) {
    zv::pruebas::esperarHasta([&] { return !p.corriendo() || presente(p); }, 30s);
    const auto t = ms(Reloj::now() - desde);
    if (p.corriendo()) return {-1, t};
    const auto& fin = *p.terminacion();
    return {fin.motivo == pl::Terminacion::Motivo::salida ? fin.estado : 128 + fin.estado, t};
  }
  int anfitrionesVivos() {
    int n = 0;
    for (auto& p : procesos)
      if (p->corriendo() && esAnfitrion(*p)) ++n;
    return n;
  }
  void terminarTodo() {
    for (auto& p : procesos) p->terminar();
    for (auto& p : procesos)
      if (!zv::pruebas::esperarFin(*p, 20s)) std::cerr << "un anfitrión no terminó y se mató\n";
    procesos.clear();
  }
  // The log's lines that contain `texto`, after `desde` bytes.
  std::string lineasCon(const std::string& texto, std::size_t desde = 0) {
    std::string r;
    std::stringstream s(leer(diario()).substr(std::min(desde, leer(diario()).size())));
    for (std::string l; std::getline(s, l);)
      if (l.find(texto) != std::string::npos) r += (r.empty() ? "" : " | ") + l.substr(std::min<std::size_t>(25, l.size()));
    return r;
  }
};

const char* textoDeFin(int estado) {
  static char b[32];
  if (estado < 0) return "queda como anfitrión";
  std::snprintf(b, sizeof b, "sale con %d", estado);
  return b;
}

// --- A spoilt launch folder -----------------------------------------------------------

void estropear(const Hogar& h, const std::string& como) {
  const auto c = h.lanzamiento();
  std::error_code e;
  fs::create_directories(c.parent_path());
  if (como == "lanzamiento es un enlace") {
    fs::create_directories(h.ruta / "otra");
    if (fs::exists(c, e) && !fs::is_symlink(c)) fs::rename(c, h.ruta / "vieja", e);
    fs::create_directory_symlink(h.ruta / "otra", c);
  } else if (como == "lanzamiento es un archivo") {
    if (fs::exists(c, e)) fs::rename(c, h.ruta / "vieja", e);
    std::ofstream(c) << "x";
  } else if (como == "lanzamiento es de otro usuario") {
    if (fs::exists(c, e)) fs::rename(c, h.ruta / "vieja", e);
    fs::create_directory(c);
    if (::chown(c.c_str(), 65534, 65534) != 0) std::perror("chown");
  } else if (como == "cerrojo es un enlace") {
    fs::create_directories(c);
    fs::remove(c / "cerrojo", e);
    fs::create_symlink(h.ruta / "otro-cerrojo", c / "cerrojo");
  } else if (como == "enchufe es una carpeta") {
    fs::create_directories(c);
    fs::remove(c / "enchufe", e);
    fs::create_directory(c / "enchufe");
  }
}

void carpetasEstropeadas() {
  std::vector<std::string> casos = {"lanzamiento es un enlace", "lanzamiento es un archivo", "cerrojo es un enlace",
                                    "enchufe es una carpeta"};
  if (::geteuid() == 0)
    casos.insert(casos.begin() + 2, "lanzamiento es de otro usuario");
  else
    std::cout << "carpeta: «lanzamiento es de otro usuario» solo como root\n";
  for (const auto& como : casos) {
    for (const bool antes : {false, true}) {
      auto h = Hogar::nuevo();
      if (antes) estropear(h, como);
      const auto primero = h.anfitrion();
      if (!primero) {
        std::cout << "carpeta: " << como << (antes ? " (antes del primer arranque)" : " (con el anfitrión abierto)")
                  << ": el primer arranque no quedó como anfitrión; " << h.lineasCon("ERROR") << "\n";
        h.terminarTodo();
        continue;
      }
      if (!antes) estropear(h, como);
      const auto desde = leer(h.diario()).size();
      const auto t0 = Reloj::now();
      auto& segundo = h.lanzar();
      const auto fin = h.esperarLanzamiento(segundo, t0);
      // A second host would have taken its place by now; give it the
      // time a start-up takes to show.
      zv::pruebas::esperarHasta([&] { return h.anfitrionesVivos() > 1; }, 1s);
      std::cout << "carpeta: " << como << (antes ? " (antes del primer arranque)" : " (con el anfitrión abierto)")
                << ": el segundo arranque " << textoDeFin(fin.estado) << " en " << fin.milisegundos
                << " ms; anfitriones: " << h.anfitrionesVivos() << "; diario: «" << h.lineasCon("No se", desde)
                << "»\n";
      h.terminarTodo();
    }
  }
}

// --- A launch racing a quit -------------------------------------------------------------

char estadoDe(pid_t pid) {
  const auto texto = leer("/proc/" + std::to_string(pid) + "/stat");
  const auto cierre = texto.rfind(')');
  return cierre != std::string::npos && cierre + 2 < texto.size() ? texto[cierre + 2] : '?';
}

// Whether the launch waits for an answer: its one thread in poll or recv.
bool esperaRespuesta(pid_t pid) {
  const auto texto = leer("/proc/" + std::to_string(pid) + "/syscall");
  return texto.starts_with("7 ") || texto.starts_with("45 ");
}

// A host is asked to quit while a launch meets it. `alineada`: the launch's
// request already waits in the host's socket when the quit signal arrives
// (the host is stopped meanwhile), so both reach it at once; otherwise the
// quit signal goes first and the launch starts right after it.
void carreraConLaSalida(int vueltas, bool alineada) {
  const std::string nombre = alineada ? "salida con el pedido ya esperando" : "salida y arranque seguidos";
  auto h = Hogar::nuevo();
  pl::ProcesoHijo* actual = h.anfitrion();
  std::map<std::string, int> cuenta;
  long peor = 0;
  for (int vuelta = 0; vuelta < vueltas && actual; ++vuelta) {
    const auto desde = leer(h.diario()).size();
    const pid_t viejo = actual->idDelProceso();
    auto t0 = Reloj::now();
    pl::ProcesoHijo* nuevo = nullptr;
    if (alineada) {
      ::kill(viejo, SIGSTOP);
      zv::pruebas::esperarHasta([&] { return estadoDe(viejo) == 'T'; }, 5s);
      t0 = Reloj::now();
      nuevo = &h.lanzar();
      const pid_t n = nuevo->idDelProceso();
      zv::pruebas::esperarHasta([&] { return esperaRespuesta(n) || !nuevo->corriendo(); }, 5s);
      ::kill(viejo, SIGTERM);
      ::kill(viejo, SIGCONT);
    } else {
      ::kill(viejo, SIGTERM);
      t0 = Reloj::now();
      nuevo = &h.lanzar();
    }
    const auto fin = h.esperarLanzamiento(*nuevo, t0);
    zv::pruebas::esperarFin(*actual, 20s);
    peor = std::max(peor, fin.milisegundos);
    const int vivos = h.anfitrionesVivos();
    std::string resultado;
    if (fin.estado < 0 && vivos == 1) {
      resultado = "el arranque queda como el único anfitrión";
      actual = nuevo;
    } else if (fin.estado == 1 && vivos == 0 && !h.lineasCon("este arranque termina", desde).empty()) {
      resultado = "sale con 1 y lo dice: " + h.lineasCon("este arranque termina", desde);
      actual = h.anfitrion();
    } else {
      resultado = std::string("MAL: el arranque ") + textoDeFin(fin.estado) + " y quedan " + std::to_string(vivos) +
                  " anfitriones";
      h.terminarTodo();
      actual = h.anfitrion();
    }
    ++cuenta[resultado];
    // Only the hosts and launches of this round matter from here on.
    std::erase_if(h.procesos, [&](auto& p) { return p.get() != actual && !p->corriendo(); });
  }
  for (const auto& [resultado, n] : cuenta)
    std::cout << nombre << ": " << n << " de " << vueltas << " vueltas: " << resultado << "\n";
  std::cout << nombre << ": el arranque más lento tardó " << peor << " ms\n";
  h.terminarTodo();
}

// --- Out of descriptors --------------------------------------------------------------------

long tiempoDeCPU(pid_t pid) {
  std::stringstream s(leer("/proc/" + std::to_string(pid) + "/stat"));
  std::string campo;
  // After the name in parentheses: fields 3 on; utime and stime are 14, 15.
  std::getline(s, campo, ')');
  std::vector<std::string> campos;
  while (s >> campo) campos.push_back(campo);
  if (campos.size() < 13) return 0;
  const long tics = std::stol(campos[11]) + std::stol(campos[12]);
  return tics * 1000 / ::sysconf(_SC_CLK_TCK);
}

int descriptoresAbiertos(pid_t pid, int* mayor) {
  int n = 0;
  *mayor = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
    *mayor = std::max(*mayor, std::stoi(e.path().filename().string()));
  }
  return n;
}

void sinDescriptores() {
  auto h = Hogar::nuevo();
  auto* a = h.anfitrion();
  if (!a) return;
  const pid_t pid = a->idDelProceso();
  // Out of descriptors: the limit at the lowest number not in use, so every
  // number under it is taken (as once a process has grown to its limit).
  std::vector<bool> usados(4096, false);
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    const auto n = static_cast<std::size_t>(std::stoi(e.path().filename().string()));
    if (n < usados.size()) usados[n] = true;
  }
  const auto hueco = static_cast<rlim_t>(std::find(usados.begin(), usados.end(), false) - usados.begin());
  rlimit limite{hueco, hueco};
  rlimit antes{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &antes) != 0 || ::prlimit(pid, RLIMIT_NOFILE, &limite, nullptr) != 0) {
    std::perror("prlimit");
    return;
  }
  int mayor = 0;
  const int llenos = descriptoresAbiertos(pid, &mayor);
  // A first launch during the spell, then a second one while the CPU the
  // host spends meanwhile is read.
  auto t0 = Reloj::now();
  const auto primero = h.esperarLanzamiento(h.lanzar(), t0);
  const auto cpu0 = tiempoDeCPU(pid);
  t0 = Reloj::now();
  const auto segundo = h.esperarLanzamiento(h.lanzar(), t0);
  std::this_thread::sleep_until(t0 + 5s);
  const auto cpu = tiempoDeCPU(pid) - cpu0;
  std::cout << "descriptores: " << llenos << " abiertos con un límite de " << limite.rlim_cur
            << "; un arranque " << textoDeFin(primero.estado) << " en " << primero.milisegundos
            << " ms; luego CPU del anfitrión " << cpu << " ms en " << ms(Reloj::now() - t0)
            << " ms, mientras otro arranque " << textoDeFin(segundo.estado) << " en " << segundo.milisegundos
            << " ms; anfitriones: " << h.anfitrionesVivos() << "\n";
  ::prlimit(pid, RLIMIT_NOFILE, &antes, nullptr);
  h.terminarTodo();
}

// --- A slow client of the same user -----------------------------------------------------

void clienteLento() {
  auto h = Hogar::nuevo();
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
  auto& segundo = h.lanzar();
  const auto r = h.esperarLanzamiento(segundo, t0);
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
  h.terminarTodo();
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
