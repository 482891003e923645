#pragma once
// Launch Services' part in opening an application: one running copy per
// user. Opening the application while a copy runs does not start another;
// the running copy is reopened instead (the delegate's
// applicationShouldHandleReopen:) and the new launch ends.
//
// Here: a lock and a socket in a private folder (mode 0700) beside the
// user's defaults. The lock says whether a copy runs; a new launch asks it
// over the socket to reopen and waits for its answer. Both are tied to the
// user's home, so a test with a home of its own never meets another test
// or a host the user runs. The lock and the socket are closed on exec, so
// no helper the copy starts keeps them.
//
// lanzar() may be called from any thread, once per process as the one
// copy; the reopen runs on the main executor.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zv::plataforma {

class ServiciosDeLanzamiento {
 public:
  struct Resultado {
    enum class Caso {
      // This process is the one copy; another launch reopens it.
      unica,
      // A copy runs and was asked to reopen: this launch ends.
      entregada,
      // A copy holds the lock but did not answer in time.
      sinRespuesta,
      // The folder could not be made private or the lock not taken: it is
      // not known whether a copy runs.
      sinServicio,
    };
    Caso caso;
    // The running copy's process (entregada).
    pid_t proceso = 0;
    // What went wrong (sinRespuesta, sinServicio), for the log.
    std::string motivo;
  };

  // The private folder of the user's copies of the application
  // `identificador`: "<config folder>/<identificador>/lanzamiento"; absent
  // without a home.
  static std::optional<std::filesystem::path> carpeta(const std::string& identificador);

  // Opens the application: takes the lock in `carpeta` and serves reopen
  // requests there, running `reabrir` on the main executor for each; or,
  // while another copy holds the lock, asks it to reopen and waits at most
  // `espera` for its answer.
  static Resultado lanzar(const std::filesystem::path& carpeta, std::function<void()> reabrir,
                          std::chrono::milliseconds espera = std::chrono::seconds(5));

  // Lets the lock and the socket go (tests): the next launch is the copy.
  static void soltar();
};

}  // namespace zv::plataforma
