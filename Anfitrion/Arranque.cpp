#include "Anfitrion/Arranque.h"

#include <asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "Anfitrion/Sesion/Servidor.h"
#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Red/Escucha.h"
#include "Nucleo/Red/Llavero.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/Equipo.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Procesos/Senales.h"

namespace zv {

namespace {

namespace pl = plataforma;

constexpr std::string_view cuentaDelCodigo = "codigo-de-emparejamiento";

// The pairing code kept in the keychain; a new one is made and kept the
// first time.
std::string codigoDeEmparejamiento() {
  if (auto guardado = Llavero::leer(cuentaDelCodigo)) return *guardado;
  auto nuevo = CodigoDeEmparejamiento::nuevo();
  Llavero::guardar(nuevo, cuentaDelCodigo);
  return nuevo;
}

std::string nombreDelAnfitrion() {
  auto nombre = pl::PreferenciasDelUsuario::estandar().texto("nombre");
  if (nombre && !nombre->empty()) return *nombre;
  return pl::nombreDelEquipo().value_or("Mac");
}

// The user's port when it is one, else the default.
std::uint16_t puertoDelAnfitrion() {
  const auto puerto = pl::PreferenciasDelUsuario::estandar().entero("puerto");
  if (puerto >= 1 && puerto <= 65535) return static_cast<std::uint16_t>(puerto);
  return puertoDePresentacion;
}

void anotarAviso(const Servidor::Aviso& aviso) {
  auto& diario = RegistroNucleo::diario();
  if (const auto* c = aviso.como<Servidor::Aviso::Conectado>()) {
    diario.info("Visor conectado: " + c->visor);
  } else if (const auto* f = aviso.como<Servidor::Aviso::Fallo>()) {
    diario.error("Fallo: " + f->texto);
  } else if (aviso.como<Servidor::Aviso::Escuchando>()) {
    diario.info("Esperando visores");
  } else {
    diario.info("Visor desconectado; esperando visores");
  }
}

}  // namespace

int arrancarAnfitrion(int argc, char** argv) {
  // What the menu-bar panel shows: the code, on the terminal that asked,
  // never in the log.
  if (argc > 1 && std::string_view(argv[1]) == "--mostrar-codigo") {
    std::printf("%s\n", codigoDeEmparejamiento().c_str());
    return 0;
  }

  pl::bloquearSenalesDeFin();

  const auto& paquete = pl::Paquete::principal();
  const std::string nombreDelPaquete = paquete.nombre();
  const std::string version = paquete.informacion("CFBundleVersion").value_or("?");
  auto& diario = RegistroNucleo::diario();
  diario.info(nombreDelPaquete + " " + version + " en marcha (proceso " + std::to_string(pl::idDelProceso()) + ")");

  const auto llave = CodigoDeEmparejamiento::llave(codigoDeEmparejamiento());
  const std::string nombre = nombreDelAnfitrion();
  const std::uint16_t puerto = puertoDelAnfitrion();

  std::shared_ptr<Servidor> servidor;
  try {
    auto escucha = std::make_unique<Escucha>(nombre, puerto);
    escucha->iniciar();
    servidor = Servidor::crear(llave, nombre, std::move(escucha), anotarAviso);
    servidor->iniciar();
    diario.info("Escuchando en el puerto " + std::to_string(puerto) + " como \"" + nombre + "\"");
  } catch (const std::exception& e) {
    diario.error(std::string("No se pudo escuchar: ") + e.what());
  }

  // The main executor runs on this thread; a watcher thread ends it on a
  // termination signal, once the server is stopped and its session's
  // teardown (partly main-thread work) has run.
  std::thread vigilante([servidor] {
    pl::esperarSenalDeFin();
    asio::post(pl::hiloPrincipal(), [servidor] {
      if (servidor) servidor->detener();
    });
    pl::esperarInactividad(std::chrono::seconds(3));
    pl::detenerHiloPrincipal();
  });
  pl::correrHiloPrincipal();
  vigilante.join();

  diario.info(nombreDelPaquete + " termina");
  Diario::esperarEscrituras();
  return servidor ? 0 : 1;
}

}  // namespace zv
