#pragma once
// A child process (NSTask): one program started with its arguments, asked
// whether it still runs, sent SIGTERM and waited for.
//
// Every child starts clean, whatever its parent has done to itself: an empty
// signal mask and default dispositions (a parent that blocks SIGTERM to read
// it from a signalfd would otherwise hand the block down, and the child could
// not be stopped), no open descriptor but the three standard streams (an
// inherited listening socket keeps the parent's port taken after the parent
// ends), and a session of its own (a hang-up or interrupt meant for the
// parent's terminal does not reach it). The environment is the parent's
// unless one is given.
//
// One object is used by one thread at a time. A child that is dropped while
// it still runs is reaped in the background once it ends, so it never stays
// a zombie; soltar() leaves it to the system instead.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zv::plataforma {

// How a child ended (terminationReason and terminationStatus).
struct Terminacion {
  enum class Motivo { salida, senal };
  Motivo motivo = Motivo::salida;
  // The exit status, or the number of the signal that ended it.
  int estado = 0;

  bool exitosa() const noexcept { return motivo == Motivo::salida && estado == 0; }
  friend bool operator==(const Terminacion&, const Terminacion&) = default;
};

struct OpcionesDeProceso {
  // The working folder; the parent's when absent.
  std::optional<std::filesystem::path> carpeta;
  // The whole environment; the parent's when absent.
  std::optional<std::map<std::string, std::string>> entorno;
  // Standard input, output and error on /dev/null instead of the parent's.
  bool salidasNulas = false;
};

class ProcesoHijo {
 public:
  ProcesoHijo(std::filesystem::path ejecutable, std::vector<std::string> argumentos, OpcionesDeProceso opciones = {});
  ~ProcesoHijo();
  ProcesoHijo(ProcesoHijo&& otro) noexcept;
  ProcesoHijo& operator=(ProcesoHijo&& otro) noexcept;
  ProcesoHijo(const ProcesoHijo&) = delete;
  ProcesoHijo& operator=(const ProcesoHijo&) = delete;

  const std::filesystem::path& ejecutable() const noexcept { return ejecutable_; }
  const std::vector<std::string>& argumentos() const noexcept { return argumentos_; }

  // Starts the program, once; the error says why it could not start (no such
  // file, not executable, already launched...).
  std::expected<void, std::error_code> lanzar();
  // The child's process id; 0 before a successful launch.
  pid_t idDelProceso() const noexcept { return pid_; }
  // True from the launch until the child has ended. A child that ended is
  // reaped here, so its id is never taken for another process's meanwhile.
  bool corriendo();
  // Sends SIGTERM, only while the child runs.
  void terminar();
  // Blocks until the child has ended (at once when it has) and says how.
  // Before a launch it answers an exit status of -1.
  Terminacion esperar();
  // How the child ended, once corriendo() or esperar() has seen it.
  const std::optional<Terminacion>& terminacion() const noexcept { return terminacion_; }
  // Leaves a running child to itself: this process will neither wait for it
  // nor reap it (it is started detached and outlives us).
  void soltar() noexcept;

 private:
  void recoger(int estadoDeEspera);

  std::filesystem::path ejecutable_;
  std::vector<std::string> argumentos_;
  OpcionesDeProceso opciones_;
  pid_t pid_ = 0;
  bool lanzado_ = false;
  bool suelto_ = false;
  std::optional<Terminacion> terminacion_;
};

}  // namespace zv::plataforma
