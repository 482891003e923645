/*
 * Holds the framework's install callback until no viewer session is open: alEsperarSalida keeps it
 * and tries at once, and the app model sets hayUnaSesion and tries again after each server notice
 * it accepts.
 */
#include "Anfitrion/App/Actualizaciones.h"

#include <utility>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Fundacion/Paquete.h"

namespace zv {

Actualizaciones::Actualizaciones() {
  // A missing key reads as "1" and so counts as a test build.
  const std::string version = plataforma::Paquete::principal().informacion("CFBundleVersion").value_or("1");
  activas = version != "1";
  if (activas) {
    controlador = std::make_unique<plataforma::ControladorDeActualizaciones>(true, this, this);
  } else {
    RegistroNucleo::diario().info("Actualizaciones apagadas: compilación de prueba");
  }
}

bool Actualizaciones::alEsperarSalida(const plataforma::ElementoDeActualizacion& elemento,
                                      std::function<void()> instalarYa) {
  RegistroNucleo::diario().info("Actualización del Enlazor lista: " + elemento.versionVisible + " (" +
                                elemento.version + ")");
  instalar = std::move(instalarYa);
  instalarSiSePuede();
  return true;
}

void Actualizaciones::instalarSiSePuede() {
  if (hayUnaSesion || !instalar) return;
  // Emptied before the call, so a second attempt, even one made from inside the callback, finds
  // nothing to run.
  auto bloque = std::exchange(instalar, nullptr);
  RegistroNucleo::diario().info("Se instala la actualización del Enlazor y vuelve a abrirse");
  bloque();
}

void Actualizaciones::buscarActualizaciones() {
  if (controlador) controlador->buscarActualizaciones();
}

}  // namespace zv
