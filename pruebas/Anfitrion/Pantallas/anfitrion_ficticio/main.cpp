// A stand-in for the host application around its monitor switch, for the
// crash-safe restore test, laid out by the test as the bundle's main
// executable beside the watcher.
//
//   anfitrion_ficticio apagar   start-up, then a virtual display, then the
//                               physical monitors switched off
//   anfitrion_ficticio          start-up only (how the opener starts it)
//
// Start-up is the host's: any pending restore cancelled, the monitors an
// earlier run left off restored, the reconfiguration callback registered,
// the main display's size read. Once done it writes a marker into the
// folder ZV_PRUEBA_MARCAS: "apagado" with its pid and the watcher's, or
// "arrancado" with its pid. SIGTERM or SIGINT runs the host's quit steps
// (watcher stopped, monitors restored) and ends it.

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Anfitrion/Pantallas/VigiaDeMonitores.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Pantallas/AvisosDePantallas.h"
#include "Plataforma/Procesos/Senales.h"

namespace {

namespace pl = zv::plataforma;
using zv::MonitoresFisicos;

void marcar(const std::string& nombre, const std::string& contenido) {
  const char* carpeta = std::getenv("ZV_PRUEBA_MARCAS");
  if (carpeta) pl::escribirAtomicamente(std::filesystem::path(carpeta) / nombre, contenido);
}

void arrancar() {
  MonitoresFisicos::cancelarRestauracionPendiente();
  MonitoresFisicos::restaurar(0);
  pl::AvisosDePantallas::registrar(MonitoresFisicos::alReconfigurarPantallas, nullptr);
  MonitoresFisicos::tamanoDelPrincipal(true);
}

}  // namespace

int main(int argc, char** argv) {
  const bool apagar = argc == 2 && std::string(argv[1]) == "apagar";
  pl::FuenteDeSenales fin({SIGTERM, SIGINT}, pl::hiloPrincipal(), [](int) {
    zv::quitarVigia();
    MonitoresFisicos::cancelarRestauracionPendiente();
    MonitoresFisicos::restaurar(0);
    pl::detenerHiloPrincipal();
  });

  std::shared_ptr<zv::PantallaVirtual> virtual_;
  auto inicio = pl::Tarea::iniciar(pl::hiloPrincipal(), [&]() -> pl::Asincrono<void> {
    arrancar();
    const std::string pid = std::to_string(pl::idDelProceso());
    if (!apagar) {
      marcar("arrancado", pid);
      co_return;
    }
    virtual_ = zv::PantallaVirtual::crear(1, 60, 100, {1920, 1080});
    const bool enLinea = virtual_ && co_await virtual_->esperarEnLinea();
    if (!enLinea) {
      pl::detenerHiloPrincipal();
      co_return;
    }
    MonitoresFisicos::apagarOEspejar(virtual_->id());
    const auto& vigia = zv::procesoDelVigia();
    marcar("apagado", pid + " " + std::to_string(vigia ? vigia->idDelProceso() : 0));
  });
  pl::correrHiloPrincipal();
  zv::Diario::esperarEscrituras();
  return virtual_ || !apagar ? 0 : 1;
}
