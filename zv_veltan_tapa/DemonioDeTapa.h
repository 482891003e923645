#pragma once
// The lid-closed power daemon: keeps system sleep disabled while the Mac is
// on mains power and the host application runs, so that it stays awake with
// its lid closed, and lets it sleep again otherwise. It does so by running
// the power-management tool with "-a disablesleep 1" or "0", only when the
// wanted setting differs from the last one applied.
//
// Every call runs on one executor (the main thread in the program): a check
// every 5 s, the first at once, and the SIGTERM handler. The tool runs
// synchronously inside them; checks that fall due meanwhile are merged into
// one.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv {

// The endings of the host's executable path: its own, then the one it had
// under its earlier name.
inline constexpr std::array<std::string_view, 2> rutasDelAnfitrion{
    "/ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel",
    "/ZV Veltan Enlazor.app/Contents/MacOS/ZV Veltan Enlazor",
};

// Is the Mac on mains power (the providing power source is "AC Power")?
// Without power-source information, no.
bool hayCorriente();
// Is a process running whose executable path ends in one of
// rutasDelAnfitrion? Processes whose path cannot be read are skipped.
bool anfitrionAbierto();

class DemonioDeTapa : public std::enable_shared_from_this<DemonioDeTapa> {
 public:
  static constexpr plataforma::Duracion intervalo = std::chrono::seconds(5);

  // What a check reads and runs: the machine's own in the program, another
  // in tests.
  struct Maquina {
    std::function<bool()> hayCorriente;
    std::function<bool()> anfitrionAbierto;
    // Runs the power tool with these arguments and waits for it: its exit
    // status, or absent when it could not be started.
    std::function<std::optional<int>(const std::vector<std::string>&)> correrPmset;
  };
  // The real machine, with the tool at `pmset`.
  static Maquina maquinaReal(std::filesystem::path pmset);

  // The clock the checks keep to: `programar` runs its work on the
  // daemon's executor once `ahora` reaches the deadline.
  struct Temporizador {
    std::function<plataforma::Instante()> ahora;
    std::function<void(plataforma::Instante, std::function<void()>)> programar;
  };
  // The process clock (virtual under a RelojVirtual).
  static Temporizador relojDelProceso(plataforma::Ejecutor ejecutor);

  static std::shared_ptr<DemonioDeTapa> crear(Maquina maquina, Temporizador temporizador);

  // Starts the checks; the first runs as soon as the executor is served.
  void arrancar();
  // One check: the wanted setting is mains power and, only then, the host
  // running.
  void revisar();
  // Runs the tool when `desactivar` differs from the last setting applied,
  // and remembers it once the tool has exited with status 0.
  void ajustarSueno(bool desactivar);
  // SIGTERM: forgets the last setting and allows sleep, whatever was
  // applied before. The caller ends the program afterwards.
  void alTerminar();

  std::optional<bool> ultimoAjuste() const { return ultimoAjuste_; }

  // The deadline after a check due at `plazo` that ended at `ahora`: the
  // next one on the 5 s grid, or, when checks fell due meanwhile, one at
  // once for all of them.
  static plataforma::Instante siguientePlazo(plataforma::Instante plazo, plataforma::Instante ahora);

 private:
  DemonioDeTapa(Maquina maquina, Temporizador temporizador);
  void programar(plataforma::Instante plazo);

  Maquina maquina_;
  Temporizador temporizador_;
  std::optional<bool> ultimoAjuste_;
};

}  // namespace zv
