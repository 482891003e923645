#include "Anfitrion/Arranque.h"

#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "Anfitrion/App/Anfitrion.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Procesos/Memoria.h"
#include "Plataforma/Procesos/Senales.h"

namespace zv {

namespace pl = plataforma;

void prepararMemoria() {
  pl::limitarArenasDeMemoria(arenasDeMemoria);
  pl::fijarUmbralDeMapeo(umbralDeMapeo);
}

void terminarConSenales() {
  pl::bloquearSenalesDeFin();
  // Lives as long as the process; it only ever asks the application to quit.
  std::thread([] {
    pl::esperarSenalDeFin();
    pl::Aplicacion::terminar();
  }).detach();
}

void arrancarModelo(std::function<void(std::shared_ptr<Anfitrion>)> listo) {
  asio::post(pl::hiloPrincipal(), [listo = std::move(listo)] { listo(Anfitrion::crear()); });
}

void anunciarArranque() {
  const auto& paquete = pl::Paquete::principal();
  const std::string version = paquete.informacion("CFBundleShortVersionString")
                                  .or_else([&] { return paquete.informacion("CFBundleVersion"); })
                                  .value_or("?");
  RegistroNucleo::diario().info(paquete.nombre() + " " + version + " en marcha (proceso " +
                                std::to_string(pl::idDelProceso()) + ")");
}

void decirDondeEstaElRegistro() {
  const auto nombre = pl::Paquete::principal().nombre();
  if (const auto archivo = Diario::archivo())
    std::fprintf(stderr, "El registro de %s está en %s\n", nombre.c_str(), archivo->c_str());
  else
    std::fprintf(stderr, "%s no tiene archivo de registro (no hay carpeta personal): anota solo en el del sistema\n",
                 nombre.c_str());
}

int arrancarAnfitrion(int argc, char** argv) {
  // What the menu-bar panel shows: the code, on the terminal that asked,
  // never in the log.
  if (argc > 1 && std::string_view(argv[1]) == "--mostrar-codigo") {
    std::printf("%s\n", Anfitrion::codigoDelLlavero().c_str());
    return 0;
  }

  prepararMemoria();
  terminarConSenales();
  decirDondeEstaElRegistro();

  anunciarArranque();

  std::shared_ptr<Anfitrion> anfitrion;
  arrancarModelo([&anfitrion](std::shared_ptr<Anfitrion> a) { anfitrion = std::move(a); });
  // Ends once the will-terminate observers have run.
  pl::correrHiloPrincipal();

  RegistroNucleo::diario().info(pl::Paquete::principal().nombre() + " termina");
  Diario::esperarEscrituras();
  // The session and the server end with the process, as on a Mac: nothing
  // is torn down on the way out.
  std::_Exit(0);
}

}  // namespace zv
