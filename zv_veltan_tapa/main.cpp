// zv-veltan-tapa: the lid-closed power daemon. It reads no arguments,
// settings or files and writes nothing; it runs until SIGTERM, which allows
// sleep again and ends it with status 0. Everything runs on the main thread.

#include <signal.h>

#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Procesos/Herramientas.h"
#include "Plataforma/Procesos/Senales.h"
#include "zv_veltan_tapa/DemonioDeTapa.h"

namespace {

namespace pl = zv::plataforma;

// A timer of the main executor itself, so that no clock thread is started.
zv::DemonioDeTapa::Temporizador temporizadorPrincipal() {
  auto temporizador = std::make_shared<asio::basic_waitable_timer<
      std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, pl::Ejecutor>>(pl::hiloPrincipal());
  return {
      .ahora = [] { return std::chrono::steady_clock::now(); },
      .programar =
          [temporizador](pl::Instante cuando, std::function<void()> trabajo) {
            temporizador->expires_at(cuando);
            temporizador->async_wait([trabajo = std::move(trabajo)](const std::error_code& e) {
              if (!e) trabajo();
            });
          },
  };
}

}  // namespace

int main() {
  // First of all, before anything could start a thread: SIGTERM is only
  // ever read here.
  std::shared_ptr<zv::DemonioDeTapa> demonio;
  pl::FuenteDeSenales terminacion({SIGTERM}, pl::hiloPrincipal(), [&demonio](int) {
    demonio->alTerminar();
    pl::detenerHiloPrincipal();
  });
  demonio =
      zv::DemonioDeTapa::crear(zv::DemonioDeTapa::maquinaReal(pl::rutaDeHerramienta("pmset")), temporizadorPrincipal());
  demonio->arrancar();
  pl::correrHiloPrincipal();
  return 0;
}
