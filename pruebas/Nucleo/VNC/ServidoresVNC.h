#pragma once
// Real VNC servers as test peers: TigerVNC's Xvnc, and x11vnc on an Xvfb,
// listening on 127.0.0.1 only, each started by the test and stopped by its
// pid. A server that cannot start leaves the test to skip.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace zv::pruebas {

struct OpcionesDePrueba {
  // Handed to the child as its fd 3.
  int heredado = -1;
  // The X display the child talks to (DISPLAY).
  std::optional<int> pantalla;
  // Where its standard output goes instead of /dev/null; a descriptor is
  // taken as it is, a path is created.
  int salidaFd = -1;
  std::optional<std::filesystem::path> salida;

  static OpcionesDePrueba enPantalla(std::optional<int> pantalla, int salidaFd = -1) {
    OpcionesDePrueba o;
    o.pantalla = pantalla;
    o.salidaFd = salidaFd;
    return o;
  }
};

// One child process, ended with SIGTERM (then SIGKILL) when dropped.
class ProcesoDePrueba {
 public:
  // `heredado`, when given, is handed to the child as its fd 3.
  static std::optional<ProcesoDePrueba> lanzar(const std::vector<std::string>& argumentos, int heredado = -1) {
    OpcionesDePrueba o;
    o.heredado = heredado;
    return lanzar(argumentos, o);
  }
  static std::optional<ProcesoDePrueba> lanzar(const std::vector<std::string>& argumentos,
                                               const OpcionesDePrueba& opciones) {
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    if (opciones.salidaFd >= 0) {
      posix_spawn_file_actions_adddup2(&acciones, opciones.salidaFd, 1);
    } else if (opciones.salida) {
      posix_spawn_file_actions_addopen(&acciones, 1, opciones.salida->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
    if (opciones.heredado >= 0) posix_spawn_file_actions_adddup2(&acciones, opciones.heredado, 3);
    std::vector<char*> argv;
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> entorno;
    for (char** v = environ; *v; ++v) {
      if (!opciones.pantalla || std::string_view(*v).substr(0, 8) != "DISPLAY=") entorno.emplace_back(*v);
    }
    if (opciones.pantalla) entorno.push_back("DISPLAY=:" + std::to_string(*opciones.pantalla));
    std::vector<char*> envp;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &acciones, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acciones);
    if (r != 0) return std::nullopt;
    return ProcesoDePrueba(pid);
  }

  ProcesoDePrueba(ProcesoDePrueba&& otro) noexcept : pid_(std::exchange(otro.pid_, -1)) {}
  ProcesoDePrueba& operator=(ProcesoDePrueba&& otro) noexcept {
    if (this != &otro) {
      terminar();
      pid_ = std::exchange(otro.pid_, -1);
    }
    return *this;
  }
  ~ProcesoDePrueba() { terminar(); }
  bool vivo() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }
  // Waits for the child to end by itself: its exit status, or nothing when
  // it is still running after `limite` (it is then stopped).
  std::optional<int> esperar(std::chrono::milliseconds limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (pid_ > 0) {
      int estado = 0;
      if (::waitpid(pid_, &estado, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
      }
      if (std::chrono::steady_clock::now() > fin) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    terminar();
    return std::nullopt;
  }

 private:
  void terminar() noexcept {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  explicit ProcesoDePrueba(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

inline bool aceptaConexiones(std::uint16_t puerto, std::chrono::milliseconds limite = std::chrono::seconds(15)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    std::error_code e;
    s.connect({asio::ip::make_address("127.0.0.1"), puerto}, e);
    if (!e) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// An X server started with -displayfd: its display number once it is ready.
struct ServidorX {
  ProcesoDePrueba proceso;
  int pantalla;
};

inline std::optional<ServidorX> lanzarConPantallaLibre(std::vector<std::string> argumentos) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return std::nullopt;
  argumentos.insert(argumentos.end(), {"-displayfd", "3"});
  auto p = ProcesoDePrueba::lanzar(argumentos, tubo[1]);
  ::close(tubo[1]);
  std::string leido;
  pollfd espera{tubo[0], POLLIN, 0};
  while (p && leido.find('\n') == std::string::npos && ::poll(&espera, 1, 15000) > 0) {
    char b[16];
    const auto n = ::read(tubo[0], b, sizeof b);
    if (n <= 0) break;
    leido.append(b, static_cast<std::size_t>(n));
  }
  ::close(tubo[0]);
  if (!p || leido.find('\n') == std::string::npos) return std::nullopt;
  return ServidorX{std::move(*p), std::stoi(leido)};
}

// A VNC password file (the classic obfuscated form), written by x11vnc.
inline std::optional<std::filesystem::path> archivoDeContrasena(const std::string& contrasena) {
  const auto ruta = std::filesystem::temp_directory_path() / ("vnc-" + std::to_string(::getpid()) + "-" + contrasena);
  auto p = ProcesoDePrueba::lanzar({"x11vnc", "-storepasswd", contrasena, ruta.string()});
  if (!p) return std::nullopt;
  for (int i = 0; i < 250 && p->vivo(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!std::filesystem::exists(ruta)) return std::nullopt;
  return ruta;
}

// A VNC server under test: its X display, and the port it listens on
// (127.0.0.1 only). The port is 5900 plus the display's number: X servers
// take their display numbers exclusively, so servers of tests that run at
// the same time never reach for the same port (a free port picked first and
// handed to the server later can be picked by another test meanwhile).
struct ServidorVNC {
  std::optional<ServidorX> x;          // Xvnc, or the Xvfb under x11vnc
  std::optional<ProcesoDePrueba> vnc;  // x11vnc
  std::uint16_t puerto = 0;
  int pantalla() const { return x->pantalla; }
  explicit operator bool() const { return x.has_value(); }
};

// TigerVNC's Xvnc on a free display, named "prueba-vnc", with `opciones`
// (security types, password file...); empty when it did not start.
inline ServidorVNC lanzarXvnc(const std::vector<std::string>& opciones, const std::string& geometria = "800x600") {
  ServidorVNC s;
  std::vector<std::string> a = {"Xvnc",     "-localhost", "-interface", "127.0.0.1", "-UseBlacklist",
                                "0",        "-geometry",  geometria,    "-depth",    "24",
                                "-desktop", "prueba-vnc", "-nolisten",  "tcp"};
  a.insert(a.end(), opciones.begin(), opciones.end());
  s.x = lanzarConPantallaLibre(a);
  if (!s.x) return s;
  s.puerto = static_cast<std::uint16_t>(5900 + s.x->pantalla);
  if (!aceptaConexiones(s.puerto) || !s.x->proceso.vivo()) s.x.reset();
  return s;
}

// x11vnc serving an Xvfb of its own, with `opciones` (password file,
// protocol version...); empty when either did not start.
inline ServidorVNC lanzarX11vnc(const std::vector<std::string>& opciones, const std::string& geometria = "800x600") {
  ServidorVNC s;
  s.x = lanzarConPantallaLibre({"Xvfb", "-screen", "0", geometria + "x24", "-nolisten", "tcp"});
  if (!s.x) return s;
  s.puerto = static_cast<std::uint16_t>(5900 + s.x->pantalla);
  std::vector<std::string> a = {"x11vnc",
                                "-display",
                                ":" + std::to_string(s.x->pantalla),
                                "-rfbport",
                                std::to_string(s.puerto),
                                "-localhost",
                                "-forever",
                                "-shared",
                                "-quiet"};
  a.insert(a.end(), opciones.begin(), opciones.end());
  s.vnc = ProcesoDePrueba::lanzar(a);
  if (!s.vnc || !aceptaConexiones(s.puerto) || !s.vnc->vivo()) {
    s.vnc.reset();
    s.x.reset();
  }
  return s;
}

}  // namespace zv::pruebas
