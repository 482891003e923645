/*
 * Answers the service calls from one in-memory machine that all the static methods share. The
 * expected path is to look the service up, open a connection with the retained handle, read or set
 * the lock state through that connection, then close it and release the handle. Connections and
 * service handles are counted apart, so closing one does not release the other. Each method holds
 * the mutex for its whole body and none calls another, which matters because the mutex is not
 * recursive.
 */
#include "Plataforma/IOKit/SistemaHID.h"

#include <mutex>
#include <set>

namespace zv::plataforma {
namespace {

struct Maquina {
  bool presente = true;
  bool bloqMayus = false;
  RetornoIO falloAlAbrir = retornosIO::exito;
  RetornoIO falloAlFijar = retornosIO::exito;
  // A multiset because lookups hand out the same handle: two lookups store it twice and need two
  // releases.
  std::multiset<ObjetoIO> servicios;  // retained handles of the service
  std::set<ObjetoIO> conexiones;
  ObjetoIO siguiente = 0x1000;
};

constexpr ObjetoIO elServicio = 0x0F01;  // the one IOHIDSystem object

std::mutex candado;
Maquina maquina;

}  // namespace

ObjetoIO SistemaHID::servicioQueCoincide(std::string_view clase) {
  std::lock_guard bloqueo(candado);
  if (clase != "IOHIDSystem" || !maquina.presente) return ningunObjetoIO;
  maquina.servicios.insert(elServicio);
  return elServicio;
}

RetornoIO SistemaHID::abrir(ObjetoIO servicio, std::uint32_t tipo, ObjetoIO& conexion) {
  std::lock_guard bloqueo(candado);
  conexion = ningunObjetoIO;
  // The handle must still be retained, so opening after its last release is refused.
  if (servicio != elServicio || !maquina.servicios.contains(servicio)) return retornosIO::argumentoIncorrecto;
  // The set failure comes after the handle check but before the type check, and leaves `conexion`
  // at ningunObjetoIO.
  if (maquina.falloAlAbrir != retornosIO::exito) return maquina.falloAlAbrir;
  if (tipo != tipoDeConexionDeParametros) return retornosIO::argumentoIncorrecto;
  conexion = maquina.siguiente++;
  maquina.conexiones.insert(conexion);
  return retornosIO::exito;
}

RetornoIO SistemaHID::cerrar(ObjetoIO conexion) {
  std::lock_guard bloqueo(candado);
  return maquina.conexiones.erase(conexion) ? retornosIO::exito : retornosIO::argumentoIncorrecto;
}

RetornoIO SistemaHID::liberar(ObjetoIO objeto) {
  std::lock_guard bloqueo(candado);
  auto it = maquina.servicios.find(objeto);
  if (it == maquina.servicios.end()) return retornosIO::argumentoIncorrecto;
  // Erasing by iterator drops one retain; erasing by value would drop them all.
  maquina.servicios.erase(it);
  return retornosIO::exito;
}

RetornoIO SistemaHID::leerEstadoDeBloqueo(ObjetoIO conexion, std::uint32_t selector, bool& estado) {
  std::lock_guard bloqueo(candado);
  if (!maquina.conexiones.contains(conexion)) return retornosIO::noAbierto;
  if (selector != selectorBloqMayus) return retornosIO::argumentoIncorrecto;
  estado = maquina.bloqMayus;
  return retornosIO::exito;
}

RetornoIO SistemaHID::fijarEstadoDeBloqueo(ObjetoIO conexion, std::uint32_t selector, bool estado) {
  std::lock_guard bloqueo(candado);
  if (!maquina.conexiones.contains(conexion)) return retornosIO::noAbierto;
  if (selector != selectorBloqMayus) return retornosIO::argumentoIncorrecto;
  if (maquina.falloAlFijar != retornosIO::exito) return maquina.falloAlFijar;
  maquina.bloqMayus = estado;
  return retornosIO::exito;
}

void SistemaHID::reiniciar() {
  std::lock_guard bloqueo(candado);
  // Handle numbers start again at 0x1000, so handles from before the reset must not be used
  // afterwards.
  maquina = Maquina{};
}

void SistemaHID::fijarServicioPresente(bool presente) {
  std::lock_guard bloqueo(candado);
  // Only later lookups look at this; retained handles and open connections keep working.
  maquina.presente = presente;
}

void SistemaHID::fijarFalloAlAbrir(RetornoIO codigo) {
  std::lock_guard bloqueo(candado);
  maquina.falloAlAbrir = codigo;
}

void SistemaHID::fijarFalloAlFijar(RetornoIO codigo) {
  std::lock_guard bloqueo(candado);
  maquina.falloAlFijar = codigo;
}

bool SistemaHID::bloqMayus() {
  std::lock_guard bloqueo(candado);
  return maquina.bloqMayus;
}

void SistemaHID::pulsarBloqMayus(bool encendido) {
  std::lock_guard bloqueo(candado);
  maquina.bloqMayus = encendido;
}

int SistemaHID::conexionesAbiertas() {
  std::lock_guard bloqueo(candado);
  return static_cast<int>(maquina.conexiones.size());
}

int SistemaHID::serviciosRetenidos() {
  std::lock_guard bloqueo(candado);
  return static_cast<int>(maquina.servicios.size());
}

}  // namespace zv::plataforma
