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
// gives the first back when the second is held by what may be a copy, so
// two launches never hold one each. Anyone can work the abstract name out:
// a holder of another user's (known by the credentials of a listener that
// lets a connection in, else by its owner in the kernel's table of sockets)
// is never taken for a copy, nor is a holder that cannot be told while the
// launch has the folder's lock, which a copy would hold; the launch is then
// the copy on the folder alone. A folder that cannot be used (a link, a
// plain file, another user's, a lock file that is a link or a folder, a
// socket that is a folder) is reported with the thing to remove, and the
// abstract name alone keeps the copy single meanwhile. Only when neither
// lock can be had is it not known whether a copy runs.
//
// The copy keeps its locks: a few times a second it makes sure that the
// folder's path still leads to the folder and lock file it holds, takes
// the folder again (made anew, private, never through a link) when it was
// removed or replaced, and takes the abstract name once nobody else holds
// it. A launch that would be the copy on the folder alone first leaves the
// folder's lock free for a moment, so that a copy whose folder went while
// someone else held the name takes the new one back and is reached there.
//
// A request is one line "reabrir"; the copy answers "ok <pid>" once the
// reopen has run on its main executor, or "termina" while it quits, and
// cuts off a request that is not complete within a short deadline. Each
// connection is served on its own, so a slow one holds up no other; out of
// descriptors, one kept in reserve still lets a request in, and the server
// pauses instead of spinning. A wait that fails is told and tried again
// after the same pause, the locks kept. A launch that is told "termina" or
// cut off tries the locks again until its wait ends.
//
// Both locks belong to the user's home, so a test with a home of its own
// never meets another test or a host the user runs; they are closed on
// exec, so no helper the copy starts keeps them. lanzar() may be called
// from any thread, once per process as the one copy.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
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
    Caso caso = Caso::sinServicio;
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
    // Who holds the abstract name instead of a copy, when someone does and
    // this launch is the copy anyway ("otro usuario (uid 1001)"): other
    // launches then find it through the folder alone.
    std::string nombreAjeno;
  };

  // A line for the log, and whether it tells of an error.
  using Aviso = std::function<void(const std::string& texto, bool error)>;

  // The private folder of the user's copies of the application
  // `identificador`: "<config folder>/<identificador>/lanzamiento"; absent
  // without a home.
  static std::optional<std::filesystem::path> carpeta(const std::string& identificador);

  // The abstract socket name of this user's copies with `carpeta`, without
  // its leading NUL. Anyone can work it out, so another user may hold it.
  static std::string nombreAbstracto(const std::filesystem::path& carpeta);

  // Opens the application: takes the locks of `carpeta` and serves reopen
  // requests, running `reabrir` on the main executor for each, and telling
  // `avisar` (on its own thread) when it stops reaching other launches and
  // when it reaches them again; or, while another copy holds them, asks it
  // to reopen and waits at most `espera` for its answer. The copy also
  // tells `avisar` when it takes its folder or its name back.
  static Resultado lanzar(const std::filesystem::path& carpeta, std::function<void()> reabrir,
                          std::chrono::milliseconds espera = std::chrono::seconds(5), Aviso avisar = {});

  // Lets the locks and the sockets go (tests): the next launch is the copy.
  static void soltar();
  // How many times the copy found no descriptor for a waiting launch, each
  // time pausing before it tries again (tests).
  static std::uint64_t faltasDeDescriptores();
  // Makes the kernel's table of local sockets unreadable to launches, as
  // under a kernel built without it (tests).
  static void tablaDeEnchufesIlegible(bool ilegible);
  // Runs `gancho` on the copy's thread after each of its rounds that found
  // nothing at the folder's path, before the next round (tests); an empty
  // one runs nothing.
  static void trasUnaRondaSinCarpeta(std::function<void()> gancho);
};

}  // namespace zv::plataforma
