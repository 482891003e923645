#include "Anfitrion/Arranque.h"

#include <string>
#include <thread>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Procesos/Senales.h"

namespace zv {

int arrancarAnfitrion(int, char**) {
  plataforma::bloquearSenalesDeFin();

  const auto& paquete = plataforma::Paquete::principal();
  const std::string nombre = paquete.nombre();
  const std::string version = paquete.informacion("CFBundleVersion").value_or("?");
  RegistroNucleo::diario().info(nombre + " " + version + " en marcha (proceso " +
                                std::to_string(plataforma::idDelProceso()) + ")");

  // The main executor runs on this thread; a watcher thread ends it on a
  // termination signal.
  std::thread vigilante([] {
    plataforma::esperarSenalDeFin();
    plataforma::detenerHiloPrincipal();
  });
  plataforma::correrHiloPrincipal();
  vigilante.join();

  RegistroNucleo::diario().info(nombre + " termina");
  Diario::esperarEscrituras();
  return 0;
}

}  // namespace zv
