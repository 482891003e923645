/*
 * Plays the system's service manager: registrations live in a JSON file that outlasts the process,
 * while injected failures, approval demands and the settings counter live in memory. Registering,
 * unregistering and approving each read the whole file, change one entry and write it all back,
 * under one mutex. A status combines two sources: whether the bundle holds a usable property list,
 * and what the file says.
 */
#include "Plataforma/Servicios/ServicioDeApp.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Fundacion/ListaDePropiedades.h"
#include "Plataforma/Fundacion/Paquete.h"

namespace zv::plataforma {
namespace {

struct Simulacion {
  std::map<std::string, ErrorDeServicio> fallos;
  std::set<std::string> aprobacionPedida;
  int ajustesAbiertos = 0;
};
// Guards the file's read-change-write cycle as well as `simulacion`. The file helpers,
// encontrado() and archivo() take no lock, so public methods can call them while holding it;
// calling a locking method from another would deadlock.
std::mutex candado;
Simulacion simulacion;

using Registros = std::map<std::string, EstadoDelServicio>;

// The system's registrations as the file keeps them; anything unreadable
// counts as nothing registered.
Registros leerRegistros() {
  Registros r;
  auto ruta = ServicioDeApp::archivo();
  if (!ruta) return r;
  auto texto = leerArchivo(*ruta);
  if (!texto) return r;
  // With exceptions turned off, malformed text gives a discarded value, which fails the object
  // test below.
  auto json = nlohmann::json::parse(*texto, nullptr, false);
  if (!json.is_object()) return r;
  for (const auto& [clave, valor] : json.items()) {
    if (!valor.is_number_integer()) continue;
    const auto n = valor.get<std::int64_t>();
    // Only habilitado and requiereAprobacion are ever stored; the other two states are worked out
    // by estado(). From {"a":1,"b":3} only "a" is loaded.
    if (n == 1 || n == 2) r[clave] = static_cast<EstadoDelServicio>(n);
  }
  return r;
}

bool escribirRegistros(const Registros& r) {
  auto ruta = ServicioDeApp::archivo();
  if (!ruta) return false;
  std::error_code e;
  // The directory error is dropped on purpose of the result: success or failure is taken from the
  // write below.
  std::filesystem::create_directories(ruta->parent_path(), e);
  auto json = nlohmann::json::object();
  for (const auto& [clave, valor] : r) json[clave] = static_cast<int>(valor);
  return escribirAtomicamente(*ruta, json.dump(1));
}

const std::string claveDeLaApp = "mainApp";

}  // namespace

ServicioDeApp ServicioDeApp::appPrincipal() { return ServicioDeApp(Tipo::appPrincipal, claveDeLaApp); }

ServicioDeApp ServicioDeApp::demonio(std::string nombreDeLista) {
  return ServicioDeApp(Tipo::demonio, std::move(nombreDeLista));
}

bool ServicioDeApp::encontrado() const {
  if (tipo_ == Tipo::appPrincipal) return true;
  // launchd needs the daemon's property list in the bundle, with its label.
  const auto& paquete = Paquete::principal().ruta();
  // The key must be a single file name: an empty one would point at the directory itself, and a
  // slash would lead to another level.
  if (!paquete || clave_.empty() || clave_.find('/') != std::string::npos) return false;
  auto bytes = leerArchivo(*paquete / "Contents" / "Library" / "LaunchDaemons" / clave_);
  if (!bytes) return false;
  auto lista = leerListaDePropiedades(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  // A list that did not parse and a root that is not a dictionary both end up as null here.
  const auto* raiz = lista ? lista->como<DiccionarioDePropiedades>() : nullptr;
  if (!raiz) return false;
  auto etiqueta = raiz->find("Label");
  return etiqueta != raiz->end() && etiqueta->second.como<std::string>() &&
         !etiqueta->second.como<std::string>()->empty();
}

void ServicioDeApp::registrar() const {
  std::lock_guard bloqueo(candado);
  // Checked first, so an injected failure wins over a missing list or an existing registration,
  // and it stays until fijarFallo removes it.
  if (auto f = simulacion.fallos.find(clave_); f != simulacion.fallos.end()) throw f->second;
  if (!encontrado())
    throw ErrorDeServicio(ErrorDeServicio::listaNoEncontrada, "No se encontró la lista de propiedades del servicio.");
  auto r = leerRegistros();
  // Registering again succeeds and changes nothing: a service that waits for approval goes on
  // waiting, even if approval is no longer demanded.
  if (r.contains(clave_)) return;
  r[clave_] = simulacion.aprobacionPedida.contains(clave_) ? EstadoDelServicio::requiereAprobacion
                                                      : EstadoDelServicio::habilitado;
  if (!escribirRegistros(r))
    throw ErrorDeServicio(ErrorDeServicio::trabajoNoEncontrado, "No se pudo guardar el registro del servicio.");
}

void ServicioDeApp::quitarRegistro() const {
  std::lock_guard bloqueo(candado);
  if (auto f = simulacion.fallos.find(clave_); f != simulacion.fallos.end()) throw f->second;
  auto r = leerRegistros();
  // The bundle is not consulted, so a daemon whose property list has gone can still be
  // unregistered.
  if (r.erase(clave_) == 0)
    throw ErrorDeServicio(ErrorDeServicio::trabajoNoEncontrado, "El servicio no está registrado.");
  if (!escribirRegistros(r))
    throw ErrorDeServicio(ErrorDeServicio::trabajoNoEncontrado, "No se pudo guardar el registro del servicio.");
}

EstadoDelServicio ServicioDeApp::estado() const {
  std::lock_guard bloqueo(candado);
  // Takes precedence over the file: a registered daemon that loses its list reads as noEncontrado,
  // and its entry shows again if the list returns.
  if (!encontrado()) return EstadoDelServicio::noEncontrado;
  auto r = leerRegistros();
  auto it = r.find(clave_);
  return it == r.end() ? EstadoDelServicio::noRegistrado : it->second;
}

void ServicioDeApp::abrirAjustesDeElementosDeInicio() {
  std::lock_guard bloqueo(candado);
  ++simulacion.ajustesAbiertos;
}

void ServicioDeApp::reiniciar() {
  std::lock_guard bloqueo(candado);
  simulacion = Simulacion{};
  if (auto ruta = archivo()) {
    std::error_code e;
    // The error code form does not throw, so a reset works when there is no file yet.
    std::filesystem::remove(*ruta, e);
  }
}

void ServicioDeApp::fijarFallo(const std::string& clave, std::optional<ErrorDeServicio> fallo) {
  std::lock_guard bloqueo(candado);
  // emplace leaves an existing key alone, so the old failure has to go before a new one can
  // replace it.
  simulacion.fallos.erase(clave);
  if (fallo) simulacion.fallos.emplace(clave, std::move(*fallo));
}

void ServicioDeApp::fijarAprobacionPedida(const std::string& clave, bool pedida) {
  std::lock_guard bloqueo(candado);
  if (pedida)
    simulacion.aprobacionPedida.insert(clave);
  else
    simulacion.aprobacionPedida.erase(clave);
}

void ServicioDeApp::aprobar(const std::string& clave) {
  std::lock_guard bloqueo(candado);
  auto r = leerRegistros();
  // Approval never creates a registration: an unknown or already enabled key leaves the file
  // untouched.
  if (auto it = r.find(clave); it != r.end() && it->second == EstadoDelServicio::requiereAprobacion) {
    it->second = EstadoDelServicio::habilitado;
    escribirRegistros(r);
  }
}

int ServicioDeApp::vecesAbiertosLosAjustes() {
  std::lock_guard bloqueo(candado);
  return simulacion.ajustesAbiertos;
}

std::optional<std::filesystem::path> ServicioDeApp::archivo() {
  auto biblioteca = Carpetas::biblioteca();
  if (!biblioteca) return std::nullopt;
  return *biblioteca / "Application Support" / "zv-servicios" / "registros.json";
}

}  // namespace zv::plataforma
