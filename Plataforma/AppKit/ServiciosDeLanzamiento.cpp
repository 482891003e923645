#include "Plataforma/AppKit/ServiciosDeLanzamiento.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <expected>
#include <mutex>
#include <system_error>
#include <thread>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/Carpetas.h"

namespace zv::plataforma {
namespace {

using Caso = ServiciosDeLanzamiento::Resultado::Caso;
using namespace std::chrono_literals;

constexpr std::string_view pedido = "reabrir\n";
constexpr const char* nombreDelCerrojo = "cerrojo";
constexpr const char* nombreDelEnchufe = "enchufe";
// A peer that says nothing holds the copy's server up this long at most.
constexpr auto plazoDeUnPedido = 2s;

std::string textoDeError(int error) { return std::error_code(error, std::generic_category()).message(); }

// The one copy's lock, socket and server; never destroyed, as the copy
// keeps them for the life of the process.
struct Unica {
  std::mutex candado;
  int carpeta = -1;
  int cerrojo = -1;
  int enchufe = -1;
  std::thread servidor;
};

Unica& unica() {
  static Unica* u = new Unica;
  return *u;
}

// The socket's address through the open folder, which keeps the path short
// whatever the home's length and follows no link swapped in on the way.
sockaddr_un direccion(int carpeta) {
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  const std::string ruta = "/proc/self/fd/" + std::to_string(carpeta) + "/" + nombreDelEnchufe;
  std::memcpy(d.sun_path, ruta.data(), std::min(ruta.size(), sizeof d.sun_path - 1));
  return d;
}

void fijarPlazo(int fd, std::chrono::milliseconds plazo) {
  const auto ms = std::max<std::int64_t>(plazo.count(), 1);
  timeval t{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

bool escribirTodo(int fd, std::string_view texto) {
  while (!texto.empty()) {
    const auto n = ::send(fd, texto.data(), texto.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    texto.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line of at most 64 bytes, without its LF; absent on a timeout, an
// error, an end before the LF or a longer line.
std::optional<std::string> leerLinea(int fd) {
  std::string linea;
  char c;
  while (linea.size() < 64) {
    const auto n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return linea;
    linea += c;
  }
  return std::nullopt;
}

// The folder, made and opened as this user's alone: a real folder (no
// link), owned by this user, mode 0700.
std::expected<int, std::string> abrirCarpeta(const std::filesystem::path& carpeta) {
  std::error_code e;
  std::filesystem::create_directories(carpeta.parent_path(), e);
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("no se pudo crear " + carpeta.string() + ": " + textoDeError(errno));
  const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(carpeta.string() + " no es una carpeta: " + textoDeError(errno));
  struct stat datos {};
  std::string problema;
  if (::fstat(fd, &datos) != 0)
    problema = textoDeError(errno);
  else if (datos.st_uid != ::geteuid())
    problema = "es de otro usuario";
  else if ((datos.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
    problema = "no se pudo hacer privada: " + textoDeError(errno);
  if (!problema.empty()) {
    ::close(fd);
    return std::unexpected(carpeta.string() + " " + problema);
  }
  return fd;
}

// A peer of this user that asks for a reopen gets it, and the answer "ok"
// with this process's id; anything else is dropped.
void atender(int conexion, const std::function<void()>& reabrir) {
  ucred credenciales{};
  socklen_t largo = sizeof credenciales;
  if (::getsockopt(conexion, SOL_SOCKET, SO_PEERCRED, &credenciales, &largo) != 0 ||
      credenciales.uid != ::geteuid())
    return;
  fijarPlazo(conexion, plazoDeUnPedido);
  const auto linea = leerLinea(conexion);
  if (!linea || *linea + "\n" != pedido) return;
  if (reabrir) asio::post(hiloPrincipal(), reabrir);
  escribirTodo(conexion, "ok " + std::to_string(::getpid()) + "\n");
}

// Becomes the one copy: the socket bound and listened on, and its server.
// The caller holds the lock. An error text when the socket cannot be made
// (the copy is still the one: it holds the lock).
std::optional<std::string> servir(int carpeta, int cerrojo, std::function<void()> reabrir) {
  auto& u = unica();
  std::lock_guard bloqueo(u.candado);
  u.carpeta = carpeta;
  u.cerrojo = cerrojo;
  // A socket left by a copy that ended without letting it go.
  ::unlinkat(carpeta, nombreDelEnchufe, 0);
  const int enchufe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (enchufe < 0) return "no se pudo abrir el enchufe: " + textoDeError(errno);
  const auto d = direccion(carpeta);
  if (::bind(enchufe, reinterpret_cast<const sockaddr*>(&d), sizeof d) != 0 || ::listen(enchufe, 8) != 0) {
    const int error = errno;
    ::close(enchufe);
    return "no se pudo escuchar en el enchufe: " + textoDeError(error);
  }
  u.enchufe = enchufe;
  u.servidor = std::thread([enchufe, reabrir = std::move(reabrir)] {
    for (;;) {
      const int conexion = ::accept4(enchufe, nullptr, nullptr, SOCK_CLOEXEC);
      if (conexion < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
            errno == ENOMEM)
          continue;
        return;  // let go by soltar()
      }
      atender(conexion, reabrir);
      ::close(conexion);
    }
  });
  return std::nullopt;
}

enum class Pedido { respondido, sinCopiaQueEscuche, fallido };

// Asks the copy that listens in `carpeta` to reopen.
Pedido pedirReapertura(int carpeta, std::chrono::milliseconds plazo, ServiciosDeLanzamiento::Resultado& r) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    r.motivo = "no se pudo abrir un enchufe: " + textoDeError(errno);
    return Pedido::fallido;
  }
  const auto d = direccion(carpeta);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&d), sizeof d) != 0) {
    const int error = errno;
    ::close(fd);
    // Between its lock and its socket, or on its way out.
    if (error == ENOENT || error == ECONNREFUSED) return Pedido::sinCopiaQueEscuche;
    r.motivo = "no se pudo llegar a la copia abierta: " + textoDeError(error);
    return Pedido::fallido;
  }
  fijarPlazo(fd, plazo);
  const auto respuesta = escribirTodo(fd, pedido) ? leerLinea(fd) : std::nullopt;
  ::close(fd);
  // "ok" and the copy's process id.
  pid_t proceso = 0;
  const std::string_view texto = respuesta ? std::string_view(*respuesta) : std::string_view();
  bool valida = texto.starts_with("ok ");
  if (valida) {
    auto [p, e] = std::from_chars(texto.data() + 3, texto.data() + texto.size(), proceso);
    valida = e == std::errc() && p == texto.data() + texto.size() && proceso > 0;
  }
  if (!valida) {
    r.motivo = "la copia abierta no respondió";
    return Pedido::fallido;
  }
  r.proceso = proceso;
  return Pedido::respondido;
}

}  // namespace

std::optional<std::filesystem::path> ServiciosDeLanzamiento::carpeta(const std::string& identificador) {
  auto c = Carpetas::configuracion();
  if (!c) return std::nullopt;
  return *c / identificador / "lanzamiento";
}

ServiciosDeLanzamiento::Resultado ServiciosDeLanzamiento::lanzar(const std::filesystem::path& ruta,
                                                                 std::function<void()> reabrir,
                                                                 std::chrono::milliseconds espera) {
  Resultado r{Caso::sinServicio, 0, {}};
  auto carpeta = abrirCarpeta(ruta);
  if (!carpeta) {
    r.motivo = carpeta.error();
    return r;
  }
  const int cerrojo = ::openat(*carpeta, nombreDelCerrojo, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (cerrojo < 0) {
    r.motivo = "no se pudo abrir el cerrojo: " + textoDeError(errno);
    ::close(*carpeta);
    return r;
  }
  const auto hasta = std::chrono::steady_clock::now() + espera;
  for (;;) {
    if (::flock(cerrojo, LOCK_EX | LOCK_NB) == 0) {
      r.caso = Caso::unica;
      if (auto problema = servir(*carpeta, cerrojo, std::move(reabrir))) r.motivo = *problema;
      return r;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      r.motivo = "no se pudo tomar el cerrojo: " + textoDeError(errno);
      break;
    }
    const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now());
    const auto pedidoHecho = pedirReapertura(*carpeta, std::max(queda, std::chrono::milliseconds(1)), r);
    if (pedidoHecho == Pedido::respondido) {
      r.caso = Caso::entregada;
      break;
    }
    if (pedidoHecho == Pedido::fallido) {
      r.caso = Caso::sinRespuesta;
      break;
    }
    // The lock's holder is not listening yet, or is ending: try both again.
    if (std::chrono::steady_clock::now() >= hasta) {
      r.caso = Caso::sinRespuesta;
      r.motivo = "la copia abierta no escucha";
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::close(cerrojo);
  ::close(*carpeta);
  return r;
}

void ServiciosDeLanzamiento::soltar() {
  auto& u = unica();
  std::lock_guard bloqueo(u.candado);
  if (u.enchufe >= 0) {
    // Wakes the server's accept.
    ::shutdown(u.enchufe, SHUT_RDWR);
    if (u.servidor.joinable()) u.servidor.join();
    ::close(u.enchufe);
    ::unlinkat(u.carpeta, nombreDelEnchufe, 0);
    u.enchufe = -1;
  }
  if (u.cerrojo >= 0) ::close(u.cerrojo);
  if (u.carpeta >= 0) ::close(u.carpeta);
  u.cerrojo = u.carpeta = -1;
}

}  // namespace zv::plataforma
