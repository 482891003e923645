#pragma once
// Another local user holding the abstract name of a user's copies before
// that user's first launch, as anyone who works the name out can: a child
// process that drops to another uid and holds the name in one of the ways
// that keep a launch from reaching whoever holds it. Only root can start
// one; it is stopped by its pid when it goes, and dies with this process.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "Plataforma/AppKit/ServiciosDeLanzamiento.h"

namespace zv::pruebas {

class OcupanteDelNombre {
 public:
  enum class Forma {
    // Bound, never listening: a connect is refused.
    sinEscuchar,
    // Listening with its queue full: a connect finds no room.
    colaLlena,
    // Listening and never accepting: a connect goes through, no one answers.
    sinAceptar,
  };
  static constexpr Forma formas[] = {Forma::sinEscuchar, Forma::colaLlena, Forma::sinAceptar};
  static const char* nombre(Forma f) {
    switch (f) {
      case Forma::sinEscuchar: return "atado sin escuchar";
      case Forma::colaLlena: return "escuchando con la cola llena";
      case Forma::sinAceptar: return "escuchando sin aceptar";
    }
    return "?";
  }

  // The user that holds the name: nobody's.
  static constexpr uid_t usuario = 65534;
  static bool posible() { return ::geteuid() == 0; }

  // Holds the name of the copies with `carpeta` once the constructor
  // returns, if it could.
  OcupanteDelNombre(const std::filesystem::path& carpeta, Forma forma) {
    const std::string nombre = plataforma::ServiciosDeLanzamiento::nombreAbstracto(carpeta);
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    std::memcpy(d.sun_path + 1, nombre.data(), nombre.size());
    const auto largo = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nombre.size());
    const auto* direccion = reinterpret_cast<const sockaddr*>(&d);
    int aviso[2];
    if (::pipe2(aviso, O_CLOEXEC) != 0) return;
    proceso_ = ::fork();
    if (proceso_ == 0) {
      // Only system calls from here: the parent may have other threads.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Nothing of the parent's is kept open: no lock or socket of a copy.
      if (::dup3(aviso[1], 3, 0) != 3 && aviso[1] != 3) ::_exit(1);
      ::syscall(SYS_close_range, 4u, ~0u, 0u);
      if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, usuario) != 0 ||
          ::syscall(SYS_setuid, usuario) != 0)
        ::_exit(1);
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(s, direccion, largo) != 0) ::_exit(1);
      if (forma != Forma::sinEscuchar && ::listen(s, forma == Forma::colaLlena ? 0 : 64) != 0) ::_exit(1);
      // A queue of none takes one connection: its own.
      if (forma == Forma::colaLlena && ::connect(::socket(AF_UNIX, SOCK_STREAM, 0), direccion, largo) != 0)
        ::_exit(1);
      if (::write(3, "x", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(aviso[1]);
    if (proceso_ > 0) {
      pollfd p{aviso[0], POLLIN, 0};
      char c;
      ocupando_ = ::poll(&p, 1, 10000) == 1 && ::read(aviso[0], &c, 1) == 1;
    }
    ::close(aviso[0]);
  }
  ~OcupanteDelNombre() {
    if (proceso_ <= 0) return;
    ::kill(proceso_, SIGKILL);
    ::waitpid(proceso_, nullptr, 0);
  }
  OcupanteDelNombre(const OcupanteDelNombre&) = delete;
  OcupanteDelNombre& operator=(const OcupanteDelNombre&) = delete;

  bool ocupando() const { return ocupando_; }

 private:
  pid_t proceso_ = -1;
  bool ocupando_ = false;
};

}  // namespace zv::pruebas
