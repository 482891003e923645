#include "Plataforma/AppKit/ServiciosDeLanzamiento.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/Carpetas.h"

// Throughout, `carpeta` is the launch folder's path and `abierta` the
// descriptor of that folder once opened.

namespace zv::plataforma {
namespace {

namespace fs = std::filesystem;
using Caso = ServiciosDeLanzamiento::Resultado::Caso;
using Resultado = ServiciosDeLanzamiento::Resultado;
using Momento = std::chrono::steady_clock::time_point;
using namespace std::chrono_literals;

constexpr std::string_view pedido = "reabrir";
// Followed by the copy's process.
constexpr std::string_view respuestaAlReabrir = "ok ";
constexpr std::string_view respuestaAlTerminar = "termina";
constexpr const char* nombreDelCerrojo = "cerrojo";
constexpr const char* nombreDelEnchufe = "enchufe";
constexpr std::size_t largoMaximoDeLinea = 64;
// A launch sends its request at once: anything slower is not one.
constexpr auto plazoDeUnPedido = 1s;
// Beyond this many open requests the oldest one goes.
constexpr std::size_t conexionesALaVez = 32;
// Out of descriptors: as long as the listener of the network waits.
constexpr auto pausaSinDescriptores = 100ms;
// Between a launch's tries while the copy starts or ends.
constexpr auto pausaEntreIntentos = 20ms;
// How often the copy makes sure that the folder's path still leads to the
// lock it holds, and tries for the abstract name while someone else has it.
constexpr auto revisionDeLosCerrojos = 250ms;
// How long a launch that would be the copy on the folder alone leaves the
// folder's lock to a running copy that lost its folder and takes it back:
// a few of that copy's rounds.
constexpr auto graciaParaLaCopia = 1s;

Momento ahora() { return std::chrono::steady_clock::now(); }

// One open descriptor, closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& d) noexcept : fd_(std::exchange(d.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& d) noexcept {
    if (this != &d) {
      cerrar();
      fd_ = std::exchange(d.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { cerrar(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void cerrar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Direccion {
  sockaddr_un d{};
  socklen_t largo = 0;
  const sockaddr* ptr() const { return reinterpret_cast<const sockaddr*>(&d); }
};

// How a launch finds one of the two locks.
enum class Toma {
  // Taken by this launch.
  tomada,
  // Held by what may be a copy of this user's.
  ocupada,
  // Of no use to this launch; its problema says why.
  inservible,
};

// The launch folder as a launch finds it: made and opened as this user's
// alone, with its lock.
struct TomaDeLaCarpeta {
  Toma estado = Toma::inservible;
  Descriptor abierta;
  Descriptor cerrojo;
  // Why it cannot be used, and what to remove (when one thing is to blame).
  std::string problema;
  std::optional<fs::path> estorbo;
};

// The abstract name as a launch finds it.
struct Guardia {
  Toma estado = Toma::inservible;
  // Listening, when taken.
  Descriptor oyente;
  std::string problema;
  // Who holds the name when it is nobody's copy, for the log.
  std::string ajeno;
};

struct Respuesta {
  enum class Caso {
    // "ok" with the copy's process.
    ok,
    // The copy is quitting.
    termina,
    // The request was cut off or answered with nonsense.
    cortada,
    // Nobody of this user listens there (yet, or any more).
    sinEscucha,
    // No answer within the wait.
    agotada,
  } caso;
  pid_t proceso = 0;
};

// A launch's steps, defined below in this order.
TomaDeLaCarpeta tomarLaCarpeta(const fs::path& carpeta);
std::optional<std::string> enchufeEstorbado(int abierta);
Direccion direccionEnLaCarpeta(int abierta);
Direccion direccionAbstracta(const fs::path& carpeta);
Guardia tomarGuardia(const Direccion& abstracta, bool conCarpeta);
Respuesta pedirReapertura(const Direccion& direccion, Momento hasta);
void servir(const fs::path& carpeta, TomaDeLaCarpeta toma, Guardia guardia, std::function<void()> reabrir,
            ServiciosDeLanzamiento::Aviso avisar, Resultado& r);
void dejarDeServir();

// Times the server found no descriptor for a waiting connection (tests).
std::atomic<std::uint64_t> faltasDeDescriptores{0};
// The kernel's table of local sockets reads as unreadable (tests).
std::atomic<bool> tablaIlegible{false};
// Run after a round of the copy's that found no folder (tests); never
// destroyed, as the copy's thread may still run at exit.
struct GanchoSinCarpeta {
  std::mutex candado;
  std::function<void()> gancho;
};
GanchoSinCarpeta& ganchoSinCarpeta() {
  static auto* g = new GanchoSinCarpeta;
  return *g;
}
void trasUnaRondaSinCarpeta() {
  auto& g = ganchoSinCarpeta();
  std::function<void()> gancho;
  {
    std::lock_guard bloqueo(g.candado);
    gancho = g.gancho;
  }
  if (gancho) gancho();
}

}  // namespace

// --- Opening the application ---------------------------------------------------------------

Resultado ServiciosDeLanzamiento::lanzar(const fs::path& carpeta, std::function<void()> reabrir,
                                         std::chrono::milliseconds espera, Aviso avisar) {
  const auto hasta = ahora() + espera;
  const auto abstracta = direccionAbstracta(carpeta);
  Resultado r;
  std::string porQueNo = "la copia abierta no escucha";
  bool terminando = false;
  // Set once this launch could be the copy on the folder alone: a running
  // copy whose folder was removed or replaced, and that nobody else can
  // reach, takes the new folder's lock back before then.
  std::optional<Momento> graciaHasta;
  for (;;) {
    auto toma = tomarLaCarpeta(carpeta);
    r.estorbo = toma.estorbo;
    r.problemaDelEstorbo = toma.problema;
    if (toma.estado == Toma::inservible && !toma.estorbo) r.motivo = toma.problema;

    Respuesta respuesta{Respuesta::Caso::sinEscucha};
    // The folder's lock left for a copy to take: this launch waits within
    // the grace, whatever its own wait.
    bool cediendo = false;
    if (toma.estado == Toma::ocupada) {
      // A copy holds the folder: its socket there, else its name.
      respuesta = pedirReapertura(direccionEnLaCarpeta(toma.abierta.get()), hasta);
      if (respuesta.caso == Respuesta::Caso::sinEscucha) {
        if (auto estorbo = enchufeEstorbado(toma.abierta.get())) {
          r.estorbo = carpeta / nombreDelEnchufe;
          r.problemaDelEstorbo = *estorbo;
        }
        respuesta = pedirReapertura(abstracta, hasta);
      }
    } else if (toma.estado == Toma::tomada && graciaHasta && ahora() < *graciaHasta) {
      // Given back at once, for that copy to take.
      toma = {};
      cediendo = true;
    } else {
      const bool conCarpeta = toma.estado == Toma::tomada;
      auto guardia = tomarGuardia(abstracta, conCarpeta);
      const bool soloLaCarpeta = guardia.estado == Toma::inservible && conCarpeta;
      if (soloLaCarpeta && !graciaHasta) {
        graciaHasta = std::min(ahora() + graciaParaLaCopia, hasta);
        toma = {};
        cediendo = true;
      } else if (guardia.estado == Toma::tomada || soloLaCarpeta) {
        r.caso = Caso::unica;
        // Someone else's name: the copy is found through the folder alone.
        if (!guardia.ajeno.empty())
          r.nombreAjeno = guardia.ajeno;
        else if (!guardia.problema.empty())
          r.motivo = guardia.problema;
        servir(carpeta, std::move(toma), std::move(guardia), std::move(reabrir), std::move(avisar), r);
        return r;
      } else if (guardia.estado == Toma::inservible) {
        r.caso = Caso::sinServicio;
        r.motivo = toma.problema + "; " + guardia.problema;
        return r;
      } else {
        // The name's holder may be the copy: the folder's lock goes back
        // first, so that no two launches hold one lock each.
        toma = {};
        respuesta = pedirReapertura(abstracta, hasta);
      }
    }

    switch (respuesta.caso) {
      case Respuesta::Caso::ok:
        r.caso = Caso::entregada;
        r.proceso = respuesta.proceso;
        r.motivo.clear();
        return r;
      case Respuesta::Caso::agotada:
        r.caso = Caso::sinRespuesta;
        // A copy that said it is quitting is still doing so.
        r.motivo = terminando ? porQueNo : "la copia abierta no respondió";
        return r;
      case Respuesta::Caso::termina:
        terminando = true;
        porQueNo = "la copia abierta está terminando";
        break;
      case Respuesta::Caso::cortada:
        if (!terminando) porQueNo = "la copia abierta cortó el pedido";
        break;
      case Respuesta::Caso::sinEscucha:
        break;
    }
    // Starting or ending: both locks are tried again.
    if (!cediendo && ahora() + pausaEntreIntentos >= hasta) {
      r.caso = Caso::sinRespuesta;
      r.motivo = porQueNo;
      return r;
    }
    std::this_thread::sleep_for(pausaEntreIntentos);
  }
}

void ServiciosDeLanzamiento::soltar() { dejarDeServir(); }

std::optional<fs::path> ServiciosDeLanzamiento::carpeta(const std::string& identificador) {
  auto c = Carpetas::configuracion();
  if (!c) return std::nullopt;
  return *c / identificador / "lanzamiento";
}

// Only the path's text, so that no change on disk gives another name.
std::string ServiciosDeLanzamiento::nombreAbstracto(const fs::path& carpeta) {
  const std::string clave = carpeta.lexically_normal().string();
  unsigned char resumen[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(clave.data()), clave.size(), resumen);
  std::string nombre = "zv-lanzamiento/" + std::to_string(::geteuid()) + "/";
  for (int i = 0; i < 16; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", resumen[i]);
    nombre += b;
  }
  return nombre;
}

std::uint64_t ServiciosDeLanzamiento::faltasDeDescriptores() { return plataforma::faltasDeDescriptores.load(); }

void ServiciosDeLanzamiento::tablaDeEnchufesIlegible(bool ilegible) { tablaIlegible = ilegible; }

void ServiciosDeLanzamiento::trasUnaRondaSinCarpeta(std::function<void()> gancho) {
  auto& g = ganchoSinCarpeta();
  std::lock_guard bloqueo(g.candado);
  g.gancho = std::move(gancho);
}

namespace {

std::string textoDeError(int error) { return std::error_code(error, std::generic_category()).message(); }

// A copy that has been told to end shows nothing: told by the application,
// or by a termination signal still waiting for the thread that takes it
// (the host blocks them everywhere else), so that a request and a signal
// that arrive together never see it do both.
bool saliendo() {
  if (Aplicacion::terminando()) return true;
  sigset_t pendientes;
  sigemptyset(&pendientes);
  return ::sigpending(&pendientes) == 0 && (sigismember(&pendientes, SIGTERM) == 1 || sigismember(&pendientes, SIGINT) == 1);
}

std::optional<uid_t> usuarioAlOtroLado(int fd) {
  ucred credenciales{};
  socklen_t largo = sizeof credenciales;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credenciales, &largo) != 0) return std::nullopt;
  return credenciales.uid;
}

bool delMismoUsuario(int fd) { return usuarioAlOtroLado(fd) == ::geteuid(); }

bool mismoArchivo(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// --- The folder -----------------------------------------------------------------------------

TomaDeLaCarpeta inservible(std::string problema, std::optional<fs::path> estorbo) {
  TomaDeLaCarpeta t;
  t.problema = std::move(problema);
  t.estorbo = std::move(estorbo);
  return t;
}

// The folder, made and opened as this user's alone (a real folder, no
// link, owned by this user, mode 0700), with its lock taken if free.
TomaDeLaCarpeta tomarLaCarpeta(const fs::path& carpeta) {
  std::error_code e;
  fs::create_directories(carpeta.parent_path(), e);
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST)
    return inservible("no se pudo crear " + carpeta.string() + ": " + textoDeError(errno), {});
  TomaDeLaCarpeta t;
  t.abierta = Descriptor(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!t.abierta) {
    const int error = errno;
    struct stat enlace {};
    if (error == ELOOP || (::lstat(carpeta.c_str(), &enlace) == 0 && S_ISLNK(enlace.st_mode)))
      return inservible("es un enlace", carpeta);
    if (error == ENOTDIR) return inservible("no es una carpeta", carpeta);
    return inservible("no se pudo abrir: " + textoDeError(error), carpeta);
  }
  struct stat datos {};
  if (::fstat(t.abierta.get(), &datos) != 0) return inservible(textoDeError(errno), carpeta);
  if (datos.st_uid != ::geteuid()) return inservible("es de otro usuario", carpeta);
  if ((datos.st_mode & 077) != 0 && ::fchmod(t.abierta.get(), 0700) != 0)
    return inservible("no se pudo hacer privada: " + textoDeError(errno), carpeta);

  t.cerrojo = Descriptor(
      ::openat(t.abierta.get(), nombreDelCerrojo, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!t.cerrojo) {
    const int error = errno;
    if (error == ELOOP) return inservible("es un enlace", carpeta / nombreDelCerrojo);
    if (error == EISDIR) return inservible("es una carpeta", carpeta / nombreDelCerrojo);
    return inservible("no se pudo abrir: " + textoDeError(error), carpeta / nombreDelCerrojo);
  }
  if (::fstat(t.cerrojo.get(), &datos) != 0) return inservible(textoDeError(errno), carpeta / nombreDelCerrojo);
  if (!S_ISREG(datos.st_mode)) return inservible("no es un archivo", carpeta / nombreDelCerrojo);
  if (datos.st_uid != ::geteuid()) return inservible("es de otro usuario", carpeta / nombreDelCerrojo);
  for (;;) {
    if (::flock(t.cerrojo.get(), LOCK_EX | LOCK_NB) == 0) {
      t.estado = Toma::tomada;
      return t;
    }
    if (errno == EWOULDBLOCK) {
      t.estado = Toma::ocupada;
      return t;
    }
    if (errno != EINTR) return inservible("no se pudo tomar el cerrojo: " + textoDeError(errno), {});
  }
}

// What stands where the folder's socket should be, when it is no socket.
std::optional<std::string> enchufeEstorbado(int abierta) {
  struct stat datos {};
  if (::fstatat(abierta, nombreDelEnchufe, &datos, AT_SYMLINK_NOFOLLOW) != 0 || S_ISSOCK(datos.st_mode))
    return std::nullopt;
  if (S_ISDIR(datos.st_mode)) return "es una carpeta";
  if (S_ISLNK(datos.st_mode)) return "es un enlace";
  return "no es un enchufe";
}

// The folder's socket through the open folder, which keeps the path short
// whatever the home's length and follows no link swapped in on the way.
Direccion direccionEnLaCarpeta(int abierta) {
  Direccion r;
  r.d.sun_family = AF_UNIX;
  const std::string enchufe = "/proc/self/fd/" + std::to_string(abierta) + "/" + nombreDelEnchufe;
  std::memcpy(r.d.sun_path, enchufe.data(), std::min(enchufe.size(), sizeof r.d.sun_path - 1));
  r.largo = sizeof r.d;
  return r;
}

// The copy's listener on the folder's socket, in place of one left by a
// copy that ended without letting it go; else why there is none.
struct EnchufeDeLaCarpeta {
  Descriptor oyente;
  std::string motivo;
  std::optional<fs::path> estorbo;
  std::string problemaDelEstorbo;
};

EnchufeDeLaCarpeta escucharEnLaCarpeta(int abierta, const fs::path& carpeta) {
  EnchufeDeLaCarpeta e;
  if (::unlinkat(abierta, nombreDelEnchufe, 0) != 0 && errno != ENOENT) {
    e.estorbo = carpeta / nombreDelEnchufe;
    e.problemaDelEstorbo = enchufeEstorbado(abierta).value_or(textoDeError(errno));
    return e;
  }
  Descriptor oyente(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const auto d = direccionEnLaCarpeta(abierta);
  if (oyente && ::bind(oyente.get(), d.ptr(), d.largo) == 0 && ::listen(oyente.get(), 16) == 0)
    e.oyente = std::move(oyente);
  else
    e.motivo = "no se pudo escuchar en " + (carpeta / nombreDelEnchufe).string() + ": " + textoDeError(errno);
  return e;
}

// --- The abstract name ------------------------------------------------------------------

Direccion direccionAbstracta(const fs::path& carpeta) {
  const std::string nombre = ServiciosDeLanzamiento::nombreAbstracto(carpeta);
  Direccion r;
  r.d.sun_family = AF_UNIX;
  // A leading NUL: the abstract namespace.
  std::memcpy(r.d.sun_path + 1, nombre.data(), nombre.size());
  r.largo = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nombre.size());
  return r;
}

// A listener on the abstract name, else which step failed; `error` is
// set when the name could not be bound.
struct EscuchaAbstracta {
  Descriptor oyente;
  int error = 0;
  std::string problema;
};

EscuchaAbstracta escucharEn(const Direccion& abstracta) {
  EscuchaAbstracta e;
  Descriptor oyente(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!oyente) {
    e.problema = "no se pudo abrir un enchufe: " + textoDeError(errno);
  } else if (::bind(oyente.get(), abstracta.ptr(), abstracta.largo) != 0) {
    e.error = errno;
    e.problema = "no se pudo tomar el nombre de la copia única: " + textoDeError(e.error);
  } else if (::listen(oyente.get(), 16) != 0) {
    e.problema = "no se pudo escuchar: " + textoDeError(errno);
  } else {
    e.oyente = std::move(oyente);
  }
  return e;
}

// Who holds a name that could not be taken, as far as the kernel tells.
struct Tenedor {
  // Nobody any more: the name may be taken now.
  bool libre = false;
  // The owner of the socket that holds it, when known.
  std::optional<uid_t> usuario;
};

// The owner of the local socket bound to `direccion` in the kernel's table
// of local sockets: the only word on a holder that lets no connection in.
Tenedor tenedorEnLaTabla(const Direccion& direccion) {
  if (tablaIlegible) return {};
  const std::string_view buscado(direccion.d.sun_path, direccion.largo - offsetof(sockaddr_un, sun_path));
  Descriptor enlace(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!enlace) return {};
  struct {
    nlmsghdr cabecera;
    unix_diag_req pedido;
  } consulta{};
  consulta.cabecera.nlmsg_len = sizeof consulta;
  consulta.cabecera.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  consulta.cabecera.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  consulta.pedido.sdiag_family = AF_UNIX;
  consulta.pedido.udiag_states = ~0u;
  consulta.pedido.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  sockaddr_nl nucleo{};
  nucleo.nl_family = AF_NETLINK;
  if (::sendto(enlace.get(), &consulta, sizeof consulta, 0, reinterpret_cast<sockaddr*>(&nucleo), sizeof nucleo) < 0)
    return {};
  // Larger than any batch the kernel sends, so that none is cut.
  std::vector<char> lote(64 * 1024);
  for (;;) {
    auto leidos = ::recv(enlace.get(), lote.data(), lote.size(), 0);
    if (leidos < 0 && errno == EINTR) continue;
    if (leidos <= 0) return {};
    int queda = static_cast<int>(leidos);
    for (auto* m = reinterpret_cast<nlmsghdr*>(lote.data()); NLMSG_OK(m, queda); m = NLMSG_NEXT(m, queda)) {
      if (m->nlmsg_type == NLMSG_DONE) return {.libre = true, .usuario = std::nullopt};
      if (m->nlmsg_type == NLMSG_ERROR) return {};
      auto* enchufe = static_cast<unix_diag_msg*>(NLMSG_DATA(m));
      int largo = static_cast<int>(m->nlmsg_len - NLMSG_LENGTH(sizeof *enchufe));
      std::optional<std::string_view> nombre;
      std::optional<uid_t> usuario;
      for (auto* a = reinterpret_cast<rtattr*>(enchufe + 1); RTA_OK(a, largo); a = RTA_NEXT(a, largo)) {
        if (a->rta_type == UNIX_DIAG_NAME) nombre.emplace(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
        if (a->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(a) >= sizeof(std::uint32_t)) {
          std::uint32_t uid;
          std::memcpy(&uid, RTA_DATA(a), sizeof uid);
          usuario = uid;
        }
      }
      if (nombre == buscado) return {.libre = false, .usuario = usuario};
    }
  }
}

// Whose the held name is: the credentials of a listener that lets a
// connection in, else its owner in the table.
Tenedor tenedorDelNombre(const Direccion& direccion) {
  Descriptor sonda(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sonda && ::connect(sonda.get(), direccion.ptr(), direccion.largo) == 0)
    return {.libre = false, .usuario = usuarioAlOtroLado(sonda.get())};
  // Refused, or no room in its queue: it takes no request now.
  return tenedorEnLaTabla(direccion);
}

Guardia guardiaAjena(std::string quien) {
  Guardia g;
  g.problema = "el nombre de la copia única lo tiene " + quien;
  g.ajeno = std::move(quien);
  return g;
}

// `conCarpeta`: this launch holds the folder's lock, which every copy of
// this user's takes when its folder works.
Guardia tomarGuardia(const Direccion& abstracta, bool conCarpeta) {
  auto escucha = escucharEn(abstracta);
  Guardia g;
  if (escucha.oyente) {
    g.estado = Toma::tomada;
    g.oyente = std::move(escucha.oyente);
    return g;
  }
  if (escucha.error != EADDRINUSE) {
    g.problema = std::move(escucha.problema);
    return g;
  }
  // Held: by a copy of this user's (starting, ending or serving), or by
  // someone else squatting the name. Another user's is never a copy.
  const auto tenedor = tenedorDelNombre(abstracta);
  if (tenedor.usuario && *tenedor.usuario != ::geteuid())
    return guardiaAjena("otro usuario (uid " + std::to_string(*tenedor.usuario) + ")");
  // A copy would hold the folder this launch holds: whoever it is, it is
  // none.
  if (!tenedor.libre && !tenedor.usuario && conCarpeta) return guardiaAjena("otro proceso, que no responde");
  g.estado = Toma::ocupada;
  return g;
}

// --- The request, from a launch -----------------------------------------------------------

// The answer's line, without its LF; absent on an end, an error or a line
// over 64 bytes. `agotado` is set when the time ran out first.
std::optional<std::string> leerLinea(int fd, Momento hasta, bool& agotado) {
  std::string leido;
  agotado = false;
  for (;;) {
    if (const auto fin = leido.find('\n'); fin != std::string::npos) return leido.substr(0, fin);
    if (leido.size() >= largoMaximoDeLinea) return std::nullopt;
    const auto queda = std::chrono::ceil<std::chrono::milliseconds>(hasta - ahora());
    if (queda <= 0ms) {
      agotado = true;
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(queda.count()));
    if (n <= 0) {
      if (n < 0 && errno != EINTR) return std::nullopt;
      continue;
    }
    char b[largoMaximoDeLinea];
    const auto leidos = ::recv(fd, b, sizeof b, 0);
    if (leidos < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (leidos <= 0) return std::nullopt;
    leido.append(b, static_cast<std::size_t>(leidos));
  }
}

Respuesta pedirReapertura(const Direccion& direccion, Momento hasta) {
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {Respuesta::Caso::sinEscucha};
  // A full queue (EAGAIN) is tried again like a copy not listening yet.
  if (::connect(fd.get(), direccion.ptr(), direccion.largo) != 0) return {Respuesta::Caso::sinEscucha};
  if (!delMismoUsuario(fd.get())) return {Respuesta::Caso::sinEscucha};
  const std::string linea = std::string(pedido) + "\n";
  // A fresh local socket takes a few bytes at once.
  if (::send(fd.get(), linea.data(), linea.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(linea.size()))
    return {Respuesta::Caso::cortada};
  bool agotado = false;
  const auto respuesta = leerLinea(fd.get(), hasta, agotado);
  if (agotado) return {Respuesta::Caso::agotada};
  if (!respuesta) return {Respuesta::Caso::cortada};
  if (*respuesta == respuestaAlTerminar) return {Respuesta::Caso::termina};
  const std::string_view texto(*respuesta);
  pid_t proceso = 0;
  if (texto.starts_with(respuestaAlReabrir)) {
    auto [p, e] = std::from_chars(texto.data() + respuestaAlReabrir.size(), texto.data() + texto.size(), proceso);
    if (e == std::errc() && p == texto.data() + texto.size() && proceso > 0) return {Respuesta::Caso::ok, proceso};
  }
  return {Respuesta::Caso::cortada};
}

// --- The server, in the one copy -------------------------------------------------------------

// Serves the copy's listening sockets on a thread of its own; each request
// goes to the main executor and comes back with its answer. Every round of
// revisionDeLosCerrojos it makes sure the folder's path still leads to the
// lock it holds, taking the folder again when it was removed or replaced,
// and takes the abstract name once nobody else holds it. What keeps it from
// serving for a while, and what it takes back, is told through `avisar`,
// on its thread.
class Atencion : public std::enable_shared_from_this<Atencion> {
 public:
  Atencion(const fs::path& carpeta, Descriptor guardia, std::function<void()> reabrir,
           ServiciosDeLanzamiento::Aviso avisar)
      : carpeta_(carpeta),
        abstracta_(direccionAbstracta(carpeta)),
        guardia_(std::move(guardia)),
        reabrir_(std::move(reabrir)),
        avisar_(std::move(avisar)),
        despertador_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        // Lets one request in while the process is out of descriptors.
        reserva_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

  // Before arrancar(): the folder's lock this launch took, and a listener
  // in the folder; what keeps other launches from reaching the copy there
  // goes into `r`. Without it the copy tries for the folder every round.
  void guardarLaCarpeta(TomaDeLaCarpeta toma, Resultado& r) {
    if (toma.estado != Toma::tomada) {
      // The launch has told what is wrong with it.
      sinCarpetaDicho_ = true;
      return;
    }
    abierta_ = std::move(toma.abierta);
    cerrojo_ = std::move(toma.cerrojo);
    auto enchufe = escucharEnLaCarpeta(abierta_.get(), carpeta_);
    enchufe_ = std::move(enchufe.oyente);
    if (enchufe.estorbo) {
      r.estorbo = enchufe.estorbo;
      r.problemaDelEstorbo = enchufe.problemaDelEstorbo;
    }
    if (!enchufe.motivo.empty()) r.motivo = enchufe.motivo;
  }

  bool lista() const { return static_cast<bool>(despertador_); }

  void arrancar() {
    hilo_ = std::thread([yo = shared_from_this()] { yo->correr(); });
  }

  // Ends the thread, closes every socket and lets the locks go; answers
  // still on their way from the main executor are dropped.
  void detener() {
    {
      std::lock_guard bloqueo(candado_);
      fin_ = true;
    }
    despertar();
    if (hilo_.joinable()) hilo_.join();
    soltarLaCarpeta();
    guardia_.cerrar();
    conexiones_.clear();
  }

 private:
  struct Conexion {
    Descriptor fd;
    std::uint64_t id = 0;
    Momento plazo;
    std::string leido;
    // The request is complete and waits for the main executor.
    bool enEspera = false;
  };

  // Places in the poll set: the wake-up, the listeners, then connections.
  static constexpr std::size_t lugarDeLaGuardia = 1;
  static constexpr std::size_t lugarDelEnchufe = 2;
  static constexpr std::size_t primeraConexion = 3;

  void correr() {
    while (!terminada()) {
      const bool despierta = esperar();
      entregarRespuestas();
      if (despierta) {
        atenderConexiones();
        atenderOyentes();
      }
      cortarVencidas();
      if (ahora() >= proximaRevision_) {
        if (revisarLosCerrojos() == EstadoDeLaCarpeta::falta) trasUnaRondaSinCarpeta();
        proximaRevision_ = ahora() + revisionDeLosCerrojos;
      }
    }
  }

  bool terminada() {
    std::lock_guard bloqueo(candado_);
    return fin_;
  }

  // --- Waiting

  // Waits for a socket or the next deadline; false when the poll set has
  // nothing to read. A wait that fails is told once until one works again,
  // and the thread pauses instead, hearing only its wake-up meanwhile.
  bool esperar() {
    prepararSondeo();
    if (::poll(sondeo_.data(), sondeo_.size(), milisegundosHastaElPlazo()) >= 0) {
      if (std::exchange(sinEspera_, false)) avisar("Otros arranques vuelven a llegar a esta copia", false);
      return true;
    }
    const int error = errno;
    if (error == EINTR) return false;
    if (!std::exchange(sinEspera_, true))
      avisar("Otros arranques no llegan a esta copia: no se pudo esperar sus pedidos (" + textoDeError(error) +
                 "); se vuelve a intentar",
             true);
    pollfd solo{despertador_.get(), POLLIN, 0};
    if (::poll(&solo, 1, static_cast<int>(pausaSinDescriptores.count())) < 0)
      std::this_thread::sleep_for(pausaSinDescriptores);
    return false;
  }

  // A listener that is absent, or resting, has -1: poll passes it over.
  void prepararSondeo() {
    if (pausaHasta_ && ahora() >= *pausaHasta_) pausaHasta_.reset();
    sondeo_.clear();
    sondeo_.push_back({despertador_.get(), POLLIN, 0});
    sondeo_.push_back({pausaHasta_ ? -1 : guardia_.get(), POLLIN, 0});
    sondeo_.push_back({pausaHasta_ ? -1 : enchufe_.get(), POLLIN, 0});
    for (const auto& c : conexiones_)
      sondeo_.push_back({c.fd.get(), static_cast<short>(c.enEspera ? POLLRDHUP : POLLIN | POLLRDHUP), 0});
  }

  // Until the pause ends, a request's time is up or the locks' next round.
  int milisegundosHastaElPlazo() const {
    Momento proximo = proximaRevision_;
    if (pausaHasta_) proximo = std::min(proximo, *pausaHasta_);
    for (const auto& c : conexiones_)
      if (!c.enEspera) proximo = std::min(proximo, c.plazo);
    return static_cast<int>(
        std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(proximo - ahora()).count(), 0));
  }

  // --- Answers from the main executor

  void despertar() {
    const std::uint64_t uno = 1;
    [[maybe_unused]] auto n = ::write(despertador_.get(), &uno, sizeof uno);
  }

  // Main executor.
  void responder(std::uint64_t id, std::string texto) {
    {
      std::lock_guard bloqueo(candado_);
      if (fin_) return;
      respuestas_.emplace_back(id, std::move(texto));
    }
    despertar();
  }

  void entregarRespuestas() {
    std::uint64_t cuenta;
    if (::read(despertador_.get(), &cuenta, sizeof cuenta) != sizeof cuenta) return;
    std::vector<std::pair<std::uint64_t, std::string>> respuestas;
    {
      std::lock_guard bloqueo(candado_);
      respuestas.swap(respuestas_);
    }
    for (const auto& [id, texto] : respuestas) {
      // Gone when the launch gave up meanwhile.
      const auto c = std::ranges::find(conexiones_, id, &Conexion::id);
      if (c != conexiones_.end()) contestar(*c, texto);
    }
  }

  // The line, and the connection's end.
  static void contestar(Conexion& c, std::string_view texto) {
    const std::string linea = std::string(texto) + "\n";
    [[maybe_unused]] auto n = ::send(c.fd.get(), linea.data(), linea.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    c.fd.cerrar();
  }

  // --- Connections

  // Before the listeners add any, while the poll set's places match.
  void atenderConexiones() {
    for (std::size_t i = 0; i < conexiones_.size(); ++i) {
      auto& c = conexiones_[i];
      const auto& p = sondeo_[primeraConexion + i];
      if (!c.fd || c.fd.get() != p.fd) continue;
      if (!c.enEspera && (p.revents & POLLIN)) {
        leer(c);
      } else if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) {
        // The launch gave up.
        c.fd.cerrar();
      }
    }
  }

  void atenderOyentes() {
    for (const auto lugar : {lugarDeLaGuardia, lugarDelEnchufe})
      if (sondeo_[lugar].revents & POLLIN) aceptar(sondeo_[lugar].fd);
  }

  void cortarVencidas() {
    const auto t = ahora();
    for (auto& c : conexiones_)
      if (c.fd && !c.enEspera && t >= c.plazo) c.fd.cerrar();
    std::erase_if(conexiones_, [](const Conexion& c) { return !c.fd; });
    if (!reserva_) reserva_ = Descriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  void aceptar(int oyente) {
    for (int vez = 0; vez < 16; ++vez) {
      int fd = ::accept4(oyente, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0 && (errno == EMFILE || errno == ENFILE) && reserva_) {
        reserva_.cerrar();
        fd = ::accept4(oyente, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      }
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          ++faltasDeDescriptores;
          // The waiting connection keeps the listener ready: without a
          // pause the thread would spin until a descriptor is free.
          pausaHasta_ = ahora() + pausaSinDescriptores;
        }
        return;
      }
      Descriptor conexion(fd);
      if (!delMismoUsuario(fd)) continue;
      if (conexiones_.size() >= conexionesALaVez) conexiones_.erase(conexiones_.begin());
      conexiones_.push_back({std::move(conexion), ++ultimoId_, ahora() + plazoDeUnPedido, {}, false});
    }
  }

  void leer(Conexion& c) {
    char b[largoMaximoDeLinea];
    const auto n = ::recv(c.fd.get(), b, largoMaximoDeLinea - c.leido.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      c.fd.cerrar();
      return;
    }
    c.leido.append(b, static_cast<std::size_t>(n));
    const auto fin = c.leido.find('\n');
    if (fin == std::string::npos) {
      if (c.leido.size() >= largoMaximoDeLinea) c.fd.cerrar();
      return;
    }
    if (std::string_view(c.leido).substr(0, fin) != pedido) {
      c.fd.cerrar();
      return;
    }
    // A copy on its way out shows nothing: the launch waits for it to end.
    if (saliendo()) {
      contestar(c, respuestaAlTerminar);
      return;
    }
    c.enEspera = true;
    pasarAlPrincipal(c.id);
  }

  // The reopen runs on the main executor, and only then is the launch told
  // "ok": a launch that hears it knows the copy has shown itself.
  void pasarAlPrincipal(std::uint64_t id) {
    asio::post(hiloPrincipal(), [yo = shared_from_this(), id] {
      if (saliendo()) {
        yo->responder(id, std::string(respuestaAlTerminar));
        return;
      }
      if (yo->terminada()) return;
      if (yo->reabrir_) yo->reabrir_();
      yo->responder(id, std::string(respuestaAlReabrir) + std::to_string(::getpid()));
    });
  }

  // --- The locks, kept

  enum class EstadoDeLaCarpeta {
    // The folder and lock this copy holds are still at the path.
    laMisma,
    // Nothing is at the folder's path, or at its lock's.
    falta,
    // Something else is, or this copy holds none.
    otra,
  };

  // A launch that meets neither lock of this copy's would be a second
  // copy: the folder removed or replaced is taken again, and the name once
  // it is free. Says how the round found the folder.
  EstadoDeLaCarpeta revisarLosCerrojos() {
    if (!guardia_) {
      guardia_ = escucharEn(abstracta_).oyente;
      if (guardia_) avisar("El nombre de la copia única vuelve a ser de esta copia", false);
    }
    const auto hallada = comoEstaLaCarpeta();
    switch (hallada) {
      case EstadoDeLaCarpeta::laMisma:
        faltas_ = 0;
        return hallada;
      case EstadoDeLaCarpeta::falta:
        // Once may be its replacement half done by the user: a folder made
        // here meanwhile would spoil it.
        if (++faltas_ < 2) return hallada;
        break;
      case EstadoDeLaCarpeta::otra:
        break;
    }
    faltas_ = 0;
    auto toma = tomarLaCarpeta(carpeta_);
    if (toma.estado != Toma::tomada) {
      if (!std::exchange(sinCarpetaDicho_, true)) {
        const auto porQue = toma.estado == Toma::ocupada ? "otro proceso tiene su cerrojo"
                            : toma.estorbo            ? toma.estorbo->string() + " " + toma.problema
                                                      : toma.problema;
        avisar("Otros arranques quizá no encuentren esta copia: no se pudo volver a tomar " + carpeta_.string() +
                   " (" + porQue + "); se vuelve a intentar",
               true);
      }
      return hallada;
    }
    soltarLaCarpeta();
    abierta_ = std::move(toma.abierta);
    cerrojo_ = std::move(toma.cerrojo);
    auto enchufe = escucharEnLaCarpeta(abierta_.get(), carpeta_);
    enchufe_ = std::move(enchufe.oyente);
    sinCarpetaDicho_ = false;
    std::string texto = "La carpeta " + carpeta_.string() + " faltaba o había cambiado: esta copia la vuelve a tomar";
    if (enchufe.estorbo)
      texto += ", pero no se puede usar " + enchufe.estorbo->string() + " (" + enchufe.problemaDelEstorbo + ")";
    else if (!enchufe_)
      texto += ", pero " + enchufe.motivo;
    avisar(texto, !enchufe_);
    return hallada;
  }

  EstadoDeLaCarpeta comoEstaLaCarpeta() const {
    struct stat enLaRuta {}, tenida {};
    if (::lstat(carpeta_.c_str(), &enLaRuta) != 0)
      return errno == ENOENT ? EstadoDeLaCarpeta::falta : EstadoDeLaCarpeta::otra;
    if (!abierta_ || ::fstat(abierta_.get(), &tenida) != 0 || !mismoArchivo(enLaRuta, tenida))
      return EstadoDeLaCarpeta::otra;
    if (::fstatat(abierta_.get(), nombreDelCerrojo, &enLaRuta, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? EstadoDeLaCarpeta::falta : EstadoDeLaCarpeta::otra;
    if (::fstat(cerrojo_.get(), &tenida) != 0 || !mismoArchivo(enLaRuta, tenida)) return EstadoDeLaCarpeta::otra;
    return EstadoDeLaCarpeta::laMisma;
  }

  // The folder's socket goes with the listener: it is this copy's.
  void soltarLaCarpeta() {
    if (enchufe_ && abierta_) ::unlinkat(abierta_.get(), nombreDelEnchufe, 0);
    enchufe_.cerrar();
    cerrojo_.cerrar();
    abierta_.cerrar();
  }

  void avisar(const std::string& texto, bool error) const {
    if (avisar_) avisar_(texto, error);
  }

  const fs::path carpeta_;
  const Direccion abstracta_;
  // The listener on the abstract name, when this copy has it.
  Descriptor guardia_;
  // The folder this copy holds the lock of, and its listener there.
  Descriptor abierta_;
  Descriptor cerrojo_;
  Descriptor enchufe_;
  std::function<void()> reabrir_;
  ServiciosDeLanzamiento::Aviso avisar_;
  Descriptor despertador_;
  Descriptor reserva_;
  std::vector<Conexion> conexiones_;
  std::uint64_t ultimoId_ = 0;
  std::vector<pollfd> sondeo_;
  // Out of descriptors: the listeners rest until then.
  std::optional<Momento> pausaHasta_;
  // The last wait failed.
  bool sinEspera_ = false;
  Momento proximaRevision_ = ahora() + revisionDeLosCerrojos;
  // Rounds in a row that found nothing at the folder's path.
  int faltas_ = 0;
  // The folder cannot be had, and the log says so.
  bool sinCarpetaDicho_ = false;
  std::thread hilo_;

  std::mutex candado_;
  bool fin_ = false;
  std::vector<std::pair<std::uint64_t, std::string>> respuestas_;
};

// The one copy's server; never destroyed, as the copy keeps it for the
// life of the process.
struct Unica {
  std::mutex candado;
  std::shared_ptr<Atencion> atencion;
};

Unica& unica() {
  static Unica* u = new Unica;
  return *u;
}

// Becomes the one copy with what it holds: the folder's lock (if the folder
// works) and the abstract name (unless someone else has it).
void servir(const fs::path& carpeta, TomaDeLaCarpeta toma, Guardia guardia, std::function<void()> reabrir,
            ServiciosDeLanzamiento::Aviso avisar, Resultado& r) {
  auto& u = unica();
  std::lock_guard bloqueo(u.candado);
  if (u.atencion) u.atencion->detener();
  u.atencion = std::make_shared<Atencion>(carpeta, std::move(guardia.oyente), std::move(reabrir), std::move(avisar));
  const int error = errno;
  // Kept even when it cannot serve: what it holds keeps other launches out.
  u.atencion->guardarLaCarpeta(std::move(toma), r);
  if (u.atencion->lista())
    u.atencion->arrancar();
  else
    r.motivo = "no se pudo atender a otros arranques: " + textoDeError(error);
}

void dejarDeServir() {
  auto& u = unica();
  std::lock_guard bloqueo(u.candado);
  if (u.atencion) {
    u.atencion->detener();
    u.atencion.reset();
  }
}

}  // namespace
}  // namespace zv::plataforma
