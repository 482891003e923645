/*
 * Keeps the settings by which capture can be made to fail, lag, or report displays as hidden or
 * moved, together with a list of the streams created. Setters store values in one shared state,
 * and the capture code consumes them through the functions in detalle, which count them down. Each
 * access takes the state's mutex, which is not recursive.
 */
#include "Plataforma/Captura/SimulacionDeCaptura.h"

#include <array>
#include <map>
#include <mutex>

#include "Plataforma/Captura/EstadoDeCaptura.h"
#include "Plataforma/Captura/FlujoDeCaptura.h"
#include "Plataforma/Captura/TiposDeCaptura.h"

namespace zv::plataforma {
namespace {

// A negative veces fails without end and zero not at all; saltar is how many uses pass first. A
// codigo of 0 selects the step's usual error.
struct Fallo {
  int veces = 0;
  int saltar = 0;
  int codigo = 0;
};

struct Desplazamiento {
  int consultas = 0;
  double dx = 0;
  double dy = 0;
};

struct Estado {
  std::mutex candado;
  std::array<Fallo, static_cast<std::size_t>(PasoDeCaptura::cantidad)> fallos{};
  std::map<IdDePantalla, int> ocultas;
  std::map<IdDePantalla, Desplazamiento> desplazadas;
  int consultas = 0;
  std::vector<std::weak_ptr<FlujoDeCaptura>> flujos;
  Duracion retardoDeInicio{0};
  Duracion retardoDeDetencion{0};
};

Estado& estado() {
  // Deliberately left undestroyed, so streams still alive during program exit can reach the mutex.
  static Estado* e = new Estado;
  return *e;
}

int errorUsual(PasoDeCaptura paso) {
  switch (paso) {
    case PasoDeCaptura::contenido:
      return errorDeCaptura::sinListaDePantallas;
    case PasoDeCaptura::iniciar:
      return errorDeCaptura::falloAlIniciar;
    case PasoDeCaptura::detener:
      return errorDeCaptura::estadoParaDetener;
    case PasoDeCaptura::actualizarFiltro:
      return errorDeCaptura::estadoParaActualizar;
    case PasoDeCaptura::actualizarConfiguracion:
      return errorDeCaptura::estadoParaConfigurar;
    default:
      return errorDeCaptura::interno;
  }
}

}  // namespace

namespace detalle {

// Each call counts as one use of the step. After fallar with veces 2 and saltar 1, the first use
// passes, the next two fail and later ones pass.
std::optional<int> debeFallarCaptura(PasoDeCaptura paso) {
  std::lock_guard bloqueo(estado().candado);
  auto& f = estado().fallos[static_cast<std::size_t>(paso)];
  if (f.veces == 0) return std::nullopt;
  if (f.saltar > 0) {
    --f.saltar;
    return std::nullopt;
  }
  // A negative count is left alone and so does not run out.
  if (f.veces > 0) --f.veces;
  return f.codigo != 0 ? f.codigo : errorUsual(paso);
}

// Hiding and moving have separate countdowns, and a single query uses up one of each. A negative
// count lasts until it is replaced or reset.
AjusteDeConsulta ajusteDeConsulta(IdDePantalla id) {
  std::lock_guard bloqueo(estado().candado);
  AjusteDeConsulta a;
  if (auto it = estado().ocultas.find(id); it != estado().ocultas.end() && it->second != 0) {
    a.oculta = true;
    if (it->second > 0) --it->second;
  }
  if (auto it = estado().desplazadas.find(id); it != estado().desplazadas.end() && it->second.consultas != 0) {
    a.dx = it->second.dx;
    a.dy = it->second.dy;
    if (it->second.consultas > 0) --it->second.consultas;
  }
  return a;
}

void contarConsulta() {
  std::lock_guard bloqueo(estado().candado);
  ++estado().consultas;
}

void registrarFlujo(const std::shared_ptr<FlujoDeCaptura>& flujo) {
  std::lock_guard bloqueo(estado().candado);
  auto& v = estado().flujos;
  // Streams remove no entry when they die, so dead ones are swept out at each registration.
  std::erase_if(v, [](const std::weak_ptr<FlujoDeCaptura>& w) { return w.expired(); });
  v.push_back(flujo);
}

}  // namespace detalle

// The list of streams is kept: those still alive remain visible through flujos().
void SimulacionDeCaptura::reiniciar() {
  std::lock_guard bloqueo(estado().candado);
  estado().fallos = {};
  estado().ocultas.clear();
  estado().desplazadas.clear();
  estado().consultas = 0;
  estado().retardoDeInicio = Duracion{0};
  estado().retardoDeDetencion = Duracion{0};
}

void SimulacionDeCaptura::fijarRetardoDeInicio(Duracion retardo) {
  std::lock_guard bloqueo(estado().candado);
  estado().retardoDeInicio = retardo;
}

Duracion SimulacionDeCaptura::retardoDeInicio() {
  std::lock_guard bloqueo(estado().candado);
  return estado().retardoDeInicio;
}

void SimulacionDeCaptura::fijarRetardoDeDetencion(Duracion retardo) {
  std::lock_guard bloqueo(estado().candado);
  estado().retardoDeDetencion = retardo;
}

Duracion SimulacionDeCaptura::retardoDeDetencion() {
  std::lock_guard bloqueo(estado().candado);
  return estado().retardoDeDetencion;
}

void SimulacionDeCaptura::fallar(PasoDeCaptura paso, int veces, int saltar, int codigo) {
  std::lock_guard bloqueo(estado().candado);
  // Replaces the whole entry, including what was left of an earlier setting.
  estado().fallos[static_cast<std::size_t>(paso)] = {veces, saltar, codigo};
}

void SimulacionDeCaptura::ocultarPantalla(IdDePantalla id, int consultas) {
  std::lock_guard bloqueo(estado().candado);
  estado().ocultas[id] = consultas;
}

void SimulacionDeCaptura::desplazarMarco(IdDePantalla id, int consultas, double dx, double dy) {
  std::lock_guard bloqueo(estado().candado);
  estado().desplazadas[id] = {consultas, dx, dy};
}

int SimulacionDeCaptura::consultas() {
  std::lock_guard bloqueo(estado().candado);
  return estado().consultas;
}

// The strong references returned keep these streams alive for as long as the caller holds the
// list.
std::vector<std::shared_ptr<FlujoDeCaptura>> SimulacionDeCaptura::flujos() {
  std::vector<std::shared_ptr<FlujoDeCaptura>> r;
  std::lock_guard bloqueo(estado().candado);
  for (const auto& w : estado().flujos)
    if (auto f = w.lock()) r.push_back(std::move(f));
  return r;
}

// Takes no lock here, since flujos() does.
int SimulacionDeCaptura::flujosVivos() { return static_cast<int>(flujos().size()); }

}  // namespace zv::plataforma
