/*
 * Starts a child with posix_spawn and follows it with waitpid until its ending is stored in
 * terminacion_. Launching sets pid_ and lanzado_; from then on corriendo() and esperar() are what
 * reap the child, and both go through recoger() to decode its status. Destroying an object whose
 * child still runs passes the id to one background thread, which reaps it later. A child let go
 * with soltar() is neither waited for nor passed on.
 */
#include "Plataforma/Procesos/ProcesoHijo.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "Plataforma/Procesos/Pidfd.h"

extern char** environ;

namespace zv::plataforma {
namespace {

// Reaps the children that were dropped while they still ran. Its one thread
// starts at the first such child, with every signal blocked so that it never
// takes a signal the program reads itself.
class Recolector {
 public:
  static void adoptar(pid_t pid) {
    // Never destroyed: the thread may still run while statics go away.
    static Recolector* r = new Recolector;
    r->agregar(pid);
  }

 private:
  struct Hijo {
    pid_t pid;
    int pidfd;  // -1 without pidfd support: polled instead
  };

  // The eventfd wakes the thread out of poll. It is non-blocking because bucle() reads it after
  // every wake, including those caused by a child's end or a timeout.
  Recolector() : aviso_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    sigset_t todas;
    sigset_t anterior;
    sigfillset(&todas);
    // A new thread inherits its creator's mask, so the signals are blocked around its start and
    // the caller's own mask is put back afterwards.
    pthread_sigmask(SIG_BLOCK, &todas, &anterior);
    std::thread([this] { bucle(); }).detach();
    pthread_sigmask(SIG_SETMASK, &anterior, nullptr);
  }

  void agregar(pid_t pid) {
    {
      std::lock_guard bloqueo(candado_);
      nuevos_.push_back(pid);
    }
    // The eventfd keeps its count until it is read, so a child added while the thread is not yet
    // in poll still wakes it.
    const std::uint64_t uno = 1;
    [[maybe_unused]] auto n = ::write(aviso_, &uno, sizeof uno);
  }

  void bucle() {
    std::vector<Hijo> hijos;
    for (;;) {
      {
        std::lock_guard bloqueo(candado_);
        for (pid_t pid : nuevos_) hijos.push_back({pid, abrirPidfd(pid)});
        nuevos_.clear();
      }
      std::erase_if(hijos, [](const Hijo& h) {
        int estado = 0;
        // 0 means the child still runs. Its own id means it was reaped here, and -1 that nothing
        // is left to wait for; both drop the entry and close its pidfd.
        if (::waitpid(h.pid, &estado, WNOHANG) == 0) return false;
        if (h.pidfd >= 0) ::close(h.pidfd);
        return true;
      });
      std::vector<pollfd> fds{{aviso_, POLLIN, 0}};
      // A single child without a pidfd makes poll return every 100 ms; otherwise it sleeps until a
      // descriptor is ready.
      bool sondear = false;
      for (const auto& h : hijos) {
        if (h.pidfd >= 0) {
          fds.push_back({h.pidfd, POLLIN, 0});
        } else {
          sondear = true;
        }
      }
      ::poll(fds.data(), fds.size(), sondear ? 100 : -1);
      std::uint64_t cuenta = 0;
      // Sets the count back to zero; left unread, it would make every later poll return at once.
      [[maybe_unused]] auto n = ::read(aviso_, &cuenta, sizeof cuenta);
    }
  }

  const int aviso_;
  std::mutex candado_;
  std::vector<pid_t> nuevos_;
};

std::error_code errorDeSistema(int numero) { return {numero, std::generic_category()}; }

}  // namespace

ProcesoHijo::ProcesoHijo(std::filesystem::path ejecutable, std::vector<std::string> argumentos,
                         OpcionesDeProceso opciones)
    : ejecutable_(std::move(ejecutable)), argumentos_(std::move(argumentos)), opciones_(std::move(opciones)) {}

ProcesoHijo::~ProcesoHijo() {
  // corriendo() reaps a child that has already ended, so the thread receives just those still
  // running.
  if (lanzado_ && !suelto_ && !terminacion_ && corriendo()) Recolector::adoptar(pid_);
}

ProcesoHijo::ProcesoHijo(ProcesoHijo&& otro) noexcept
    : ejecutable_(std::move(otro.ejecutable_)),
      argumentos_(std::move(otro.argumentos_)),
      opciones_(std::move(otro.opciones_)),
      pid_(std::exchange(otro.pid_, 0)),
      lanzado_(std::exchange(otro.lanzado_, false)),
      suelto_(std::exchange(otro.suelto_, false)),
      terminacion_(std::exchange(otro.terminacion_, std::nullopt)) {}

ProcesoHijo& ProcesoHijo::operator=(ProcesoHijo&& otro) noexcept {
  if (this != &otro) {
    ProcesoHijo anterior(std::move(*this));  // reaps or hands over what this held
    ejecutable_ = std::move(otro.ejecutable_);
    argumentos_ = std::move(otro.argumentos_);
    opciones_ = std::move(otro.opciones_);
    pid_ = std::exchange(otro.pid_, 0);
    lanzado_ = std::exchange(otro.lanzado_, false);
    suelto_ = std::exchange(otro.suelto_, false);
    terminacion_ = std::exchange(otro.terminacion_, std::nullopt);
  }
  return *this;
}

std::expected<void, std::error_code> ProcesoHijo::lanzar() {
  if (lanzado_) return std::unexpected(errorDeSistema(EALREADY));

  std::error_code e;
  // Made absolute against the parent's folder, because the child changes to carpeta before it runs
  // the program.
  const auto ruta = std::filesystem::absolute(ejecutable_, e);
  if (e) return std::unexpected(e);

  std::vector<std::string> textos;
  textos.reserve(argumentos_.size() + 1);
  textos.push_back(ruta.string());
  textos.insert(textos.end(), argumentos_.begin(), argumentos_.end());
  std::vector<char*> argv;
  // argv points into textos, which must not change from here until the spawn.
  for (auto& t : textos) argv.push_back(t.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  std::vector<char*> envp;
  if (opciones_.entorno) {
    // All the strings are built before any pointer is taken, since a growing vector would move
    // them.
    for (const auto& [clave, valor] : *opciones_.entorno) variables.push_back(clave + "=" + valor);
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
  }

  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t vacia;
  sigemptyset(&vacia);
  sigset_t todas;
  sigfillset(&todas);
  posix_spawnattr_setsigmask(&atributos, &vacia);
  posix_spawnattr_setsigdefault(&atributos, &todas);
  // The mask and the default dispositions set above take effect only with their flags.
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  if (opciones_.carpeta) posix_spawn_file_actions_addchdir_np(&acciones, opciones_.carpeta->c_str());
  if (opciones_.salidasNulas) {
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    // Actions run in the order they were added, so error output copies an output that is already
    // on /dev/null.
    posix_spawn_file_actions_adddup2(&acciones, 1, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&acciones, 3);

  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, argv[0], &acciones, &atributos, argv.data(), opciones_.entorno ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  // posix_spawn returns the error number itself. lanzado_ stays false here, so lanzar() may be
  // called again.
  if (error != 0) return std::unexpected(errorDeSistema(error));

  pid_ = pid;
  lanzado_ = true;
  return {};
}

// Decodes a waitpid status: a child that exits with 3 gives salida and 3, one killed by SIGTERM
// gives senal and 15.
void ProcesoHijo::recoger(int estadoDeEspera) {
  if (WIFSIGNALED(estadoDeEspera)) {
    terminacion_ = Terminacion{Terminacion::Motivo::senal, WTERMSIG(estadoDeEspera)};
  } else {
    terminacion_ = Terminacion{Terminacion::Motivo::salida, WEXITSTATUS(estadoDeEspera)};
  }
}

bool ProcesoHijo::corriendo() {
  if (!lanzado_ || suelto_ || terminacion_) return false;
  int estado = 0;
  const pid_t r = ::waitpid(pid_, &estado, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) {
    recoger(estado);
  } else {
    // Reaped elsewhere (SIGCHLD ignored by the program): ended, status unknown.
    terminacion_ = Terminacion{Terminacion::Motivo::salida, -1};
  }
  return false;
}

void ProcesoHijo::terminar() {
  // Only an unreaped child: its id cannot belong to anyone else yet.
  if (corriendo()) ::kill(pid_, SIGTERM);
}

Terminacion ProcesoHijo::esperar() {
  if (terminacion_) return *terminacion_;
  if (!lanzado_ || suelto_) return Terminacion{Terminacion::Motivo::salida, -1};
  int estado = 0;
  pid_t r;
  do {
    // A signal handled by this thread can interrupt the wait, which is then simply resumed.
    r = ::waitpid(pid_, &estado, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    recoger(estado);
  } else {
    terminacion_ = Terminacion{Terminacion::Motivo::salida, -1};
  }
  return *terminacion_;
}

void ProcesoHijo::soltar() noexcept {
  // From here corriendo() answers false, so terminar() sends nothing and the destructor hands
  // nothing over.
  if (lanzado_ && !terminacion_) suelto_ = true;
}

}  // namespace zv::plataforma
