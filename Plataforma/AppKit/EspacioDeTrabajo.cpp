/*
 * Runs the simulated machine: the process records, the pid in front and the log of activation
 * requests, all behind one mutex that AplicacionEnEjecucion shares. Records are held by shared
 * pointer, so a view handed out earlier keeps answering after its process ends. The user's way to
 * the front and an application's own both change the state under the lock and publish the
 * notification after releasing it, so that an observer run by the publication can call back in
 * without a deadlock.
 */
#include "Plataforma/AppKit/EspacioDeTrabajo.h"

#include <algorithm>

#include "Plataforma/Comun/Anillo.h"

namespace zv::plataforma {
namespace {

// Launched applications get pids from 1000 up, clear of the default machine's 97, 401 and 410.
// `frente` is empty or the pid of a process in the list: alFrente looks the pid up first, and
// terminar clears it.
struct Maquina {
  std::vector<std::shared_ptr<detalle::ProcesoSimulado>> procesos;  // running, in launch order
  std::optional<int> frente;
  int siguientePid = 1000;
  Anillo<EspacioDeTrabajo::Activacion> activaciones;

  std::shared_ptr<detalle::ProcesoSimulado> buscar(int pid) const {
    for (const auto& p : procesos)
      if (p->pid == pid) return p;
    return nullptr;
  }
};

// A plain square icon of one colour, at the sizes a Mac icon file holds.
std::shared_ptr<const Imagen> iconoDeColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<ImagenRGBA> reps;
  for (std::uint32_t lado : {32u, 128u, 512u}) {
    // Filling with 255 makes the icon opaque; the loop then writes only the colour bytes.
    ImagenRGBA i{lado, lado, std::vector<std::uint8_t>(static_cast<std::size_t>(lado) * lado * 4, 255)};
    for (std::size_t k = 0; k < i.pixeles.size(); k += 4) {
      i.pixeles[k] = r;
      i.pixeles[k + 1] = g;
      i.pixeles[k + 2] = b;
    }
    reps.push_back(std::move(i));
  }
  return std::make_shared<const Imagen>(Tamano{32, 32}, std::move(reps));
}

// The state that both the first use and a reset start from. It runs with the workspace's lock
// held, so it must not take it.
Maquina maquinaPredeterminada() {
  Maquina m;
  auto agregar = [&m](int pid, AplicacionSimulada a) {
    auto p = std::make_shared<detalle::ProcesoSimulado>();
    p->pid = pid;
    // Only the starting value: hiding and showing change the record's flag, while datos.oculta
    // keeps what the launch said.
    p->oculta = a.oculta;
    p->datos = std::move(a);
    m.procesos.push_back(std::move(p));
  };
  const Fecha arranque = Reloj::fecha() - std::chrono::hours(1);
  agregar(97, {.identificador = std::nullopt,
               .nombre = "loginwindow",
               .politica = PoliticaDeActivacion::prohibida,
               .lanzada = arranque});
  agregar(401, {.identificador = "com.apple.dock",
                .nombre = "Dock",
                .politica = PoliticaDeActivacion::accesoria,
                .lanzada = arranque});
  agregar(EspacioDeTrabajo::pidDelFinder, {.identificador = "com.apple.finder",
                                           .nombre = "Finder",
                                           .politica = PoliticaDeActivacion::normal,
                                           .lanzada = arranque,
                                           .icono = iconoDeColor(0x1E, 0x90, 0xFF)});
  m.frente = EspacioDeTrabajo::pidDelFinder;
  return m;
}

// Callers hold candadoDelEspacio() for as long as they use the reference, since reiniciar()
// replaces the whole machine in place.
Maquina& maquina() {
  static Maquina m = maquinaPredeterminada();
  return m;
}

// Call it without the workspace's lock. The notice carries a view of the live record, so an
// observer reads the process as it is when it looks, not as it was when activated.
void anunciarActivacion(const std::shared_ptr<detalle::ProcesoSimulado>& p) {
  Notificacion n{EspacioDeTrabajo::notificacionDeActivacion, {}};
  n.informacion.emplace(EspacioDeTrabajo::claveDeAplicacion, std::make_shared<AplicacionEnEjecucion>(p));
  EspacioDeTrabajo::centroDeNotificaciones().publicar(n);
}

// Under the lock: makes `pid` the front application; the process to
// announce when the front changed.
std::shared_ptr<detalle::ProcesoSimulado> alFrente(Maquina& m, int pid) {
  auto p = m.buscar(pid);
  // An unknown pid and one already in front both give null, so bringing the same application up
  // twice announces it once. Callers that must tell the two apart look the pid up themselves.
  if (!p || m.frente == pid) return nullptr;
  m.frente = pid;
  return p;
}

}  // namespace

// One non-recursive mutex for the workspace and its views: a function that holds it must not call
// another that takes it.
std::mutex& detalle::candadoDelEspacio() {
  static std::mutex c;
  return c;
}

std::vector<std::shared_ptr<AplicacionEnEjecucion>> EspacioDeTrabajo::aplicacionesEnEjecucion() {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  std::vector<std::shared_ptr<AplicacionEnEjecucion>> r;
  for (const auto& p : maquina().procesos) r.push_back(std::make_shared<AplicacionEnEjecucion>(p));
  return r;
}

std::shared_ptr<AplicacionEnEjecucion> EspacioDeTrabajo::aplicacionAlFrente() {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  auto& m = maquina();
  if (!m.frente) return nullptr;
  auto p = m.buscar(*m.frente);
  return p ? std::make_shared<AplicacionEnEjecucion>(p) : nullptr;
}

// Lives outside the machine's state, which is why a reset leaves its observers registered.
CentroDeNotificaciones& EspacioDeTrabajo::centroDeNotificaciones() {
  static CentroDeNotificaciones c;
  return c;
}

void EspacioDeTrabajo::reiniciar() {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  // Views handed out before the reset still point at these records, so they report their process
  // as ended; the new machine gets records of its own.
  for (auto& p : maquina().procesos) p->terminada = true;
  maquina() = maquinaPredeterminada();
}

int EspacioDeTrabajo::lanzar(AplicacionSimulada aplicacion) {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  auto& m = maquina();
  auto p = std::make_shared<detalle::ProcesoSimulado>();
  p->pid = m.siguientePid++;
  p->oculta = aplicacion.oculta;
  p->datos = std::move(aplicacion);
  m.procesos.push_back(p);
  return p->pid;
}

void EspacioDeTrabajo::terminar(int pid) {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  auto& m = maquina();
  auto p = m.buscar(pid);
  if (!p) return;
  p->terminada = true;
  std::erase(m.procesos, p);
  // No other application moves up and nothing is announced: the front stays empty until the next
  // activation.
  if (m.frente == pid) m.frente.reset();
}

bool EspacioDeTrabajo::traerAlFrente(int pid) {
  std::shared_ptr<detalle::ProcesoSimulado> anunciar;
  {
    std::lock_guard bloqueo(detalle::candadoDelEspacio());
    auto& m = maquina();
    // Tells a process that is not running (false) from one already in front, which gives true
    // without a notification.
    if (!m.buscar(pid)) return false;
    anunciar = alFrente(m, pid);
  }
  if (anunciar) anunciarActivacion(anunciar);
  return true;
}

void EspacioDeTrabajo::ocultar(int pid) {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  if (auto p = maquina().buscar(pid)) p->oculta = true;
}

void EspacioDeTrabajo::fijarRespuestaDeActivacion(int pid, RespuestaDeActivacion respuesta) {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  if (auto p = maquina().buscar(pid)) p->respuesta = respuesta;
}

std::shared_ptr<AplicacionEnEjecucion> EspacioDeTrabajo::aplicacion(int pid) {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  auto p = maquina().buscar(pid);
  return p ? std::make_shared<AplicacionEnEjecucion>(p) : nullptr;
}

std::vector<EspacioDeTrabajo::Activacion> EspacioDeTrabajo::activaciones() {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  return maquina().activaciones.entradas();
}

void EspacioDeTrabajo::fijarCapacidadDeActivaciones(std::size_t activaciones) {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  maquina().activaciones.fijarCapacidad(activaciones);
}

bool EspacioDeTrabajo::activarDesdeAplicacion(int pid, std::uint32_t opciones) {
  std::shared_ptr<detalle::ProcesoSimulado> anunciar;
  {
    std::lock_guard bloqueo(detalle::candadoDelEspacio());
    auto& m = maquina();
    // Recorded before any check, so refused requests and those for ended processes are in the log
    // too.
    m.activaciones.agregar({pid, opciones});
    auto p = m.buscar(pid);
    // An ended process has left the list, so a view kept from before gets false here.
    if (!p || p->respuesta == RespuestaDeActivacion::rechazar) return false;
    // With aceptarSinEfecto the answer is still true, but the front stays and nothing is
    // announced.
    if (p->respuesta == RespuestaDeActivacion::normal) anunciar = alFrente(m, pid);
  }
  if (anunciar) anunciarActivacion(anunciar);
  return true;
}

bool EspacioDeTrabajo::esLaDelFrente(int pid) {
  std::lock_guard bloqueo(detalle::candadoDelEspacio());
  // An empty front equals no pid, so without a front application the answer is false.
  return maquina().frente == pid;
}

}  // namespace zv::plataforma
