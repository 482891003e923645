#pragma once
// Launch Services' part in opening an application: one running copy per
// user. Opening the application while a copy runs does not start another;
// the running copy is reopened instead (the delegate's
// applicationShouldHandleReopen:) and the new launch ends.
//
// Here two locks say whether a copy runs, and the copy serves reopen
// requests on both:
// - a lock file and a socket in a private folder (mode 0700) beside the
//   user's defaults, which copies in any network namespace share;
// - a socket in the abstract namespace whose name comes from the uid and
//   that folder's path, which no file in the user's folders can spoil.
// A launch takes the folder's lock first and the abstract name second, and
// gives the first back when the second is taken, so two launches never
// hold one each. A folder that cannot be used (a link, a plain file,
// another user's, a lock file that is a link, a socket that is a folder)
// is reported with the thing to remove, and the abstract name alone keeps
// the copy single meanwhile. Only when neither lock can be had is it not
// known whether a copy runs.
//
// A request is one line "reabrir"; the copy answers "ok <pid>" once the
// reopen has run on its main executor, or "termina" while it quits, and
// cuts off a request that is not complete within a short deadline. Each
// connection is served on its own, so a slow one holds up no other; out of
// descriptors, one kept in reserve still lets a request in, and the server
// pauses instead of spinning. A launch that is told "termina" or cut off
// tries the locks again until its wait ends.
//
// Both locks belong to the user's home, so a test with a home of its own
// never meets another test or a host the user runs; they are closed on
// exec, so no helper the copy starts keeps them. lanzar() may be called
// from any thread, once per process as the one copy.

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
      // A copy holds a lock but did not answer in time (or kept quitting).
      sinRespuesta,
      // Neither lock could be taken: it is not known whether a copy runs.
      sinServicio,
    };
    Caso caso;
    // The running copy's process (entregada).
    pid_t proceso = 0;
    // What went wrong, for the log (sinRespuesta, sinServicio; with unica,
    // why another launch could not reach this copy through the folder).
    std::string motivo;
    // A thing in the launch folder that keeps the folder from working, and
    // what is wrong with it: the user removes it and the folder is made
    // again. Set in any case.
    std::optional<std::filesystem::path> estorbo;
    std::string problemaDelEstorbo;
  };

  // The private folder of the user's copies of the application
  // `identificador`: "<config folder>/<identificador>/lanzamiento"; absent
  // without a home.
  static std::optional<std::filesystem::path> carpeta(const std::string& identificador);

  // Opens the application: takes the locks of `carpeta` and serves reopen
  // requests, running `reabrir` on the main executor for each; or, while
  // another copy holds them, asks it to reopen and waits at most `espera`
  // for its answer.
  static Resultado lanzar(const std::filesystem::path& carpeta, std::function<void()> reabrir,
                          std::chrono::milliseconds espera = std::chrono::seconds(5));

  // Lets the locks and the sockets go (tests): the next launch is the copy.
  static void soltar();
};

}  // namespace zv::plataforma
