/*
 * Puts the Mac's physical displays out of use and later brings them back, through transactions
 * that begin, collect changes for several displays and apply them on completion. The switch-off
 * and mirror paths write the affected ids to the user defaults before completing, and the restore
 * path works from those stored lists rather than from memory. A restore starts a task that looks
 * at the online displays until the noted ones are back; if they are not, it waits and calls the
 * restore again with a higher attempt number. Display-change notices can start a fresh chain once
 * they have settled. The shared task handles and the stored lists are used without locks, so
 * everything here must stay on the main thread.
 */
#include "Anfitrion/Pantallas/MonitoresFisicos.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "Anfitrion/Pantallas/PantallaVirtual.h"
#include "Anfitrion/Pantallas/VigiaDeMonitores.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Pantallas/ConfiguracionDePantallas.h"
#include "Plataforma/Pantallas/Pantallas.h"

namespace zv {

namespace pl = plataforma;
using namespace std::chrono_literals;
using Id = MonitoresFisicos::Id;

namespace {

constexpr std::uint32_t capacidadEnLinea = 16;
// Together with pausaDeMirada these counts set the time limits: 20 looks 100 ms apart give 2 s
// after switching off, 30 give 3 s after switching on.
constexpr int miradasAlApagar = 20;
constexpr int miradasAlPrender = 30;
constexpr auto pausaDeMirada = 100ms;
// Indexed by the attempt that has just failed: attempt 0 is followed by 2 s, attempt 3 by 30 s.
// Four pauses therefore allow five attempts, numbered 0 to 4.
constexpr pl::Duracion esperasEntreIntentos[] = {2s, 5s, 15s, 30s};
// Has to remain the last index of esperasEntreIntentos, because reintentar() uses it as the bound
// before reading the array.
constexpr int ultimoIntentoConEspera = 3;
constexpr auto esperaDeLaRevision = 1s;
constexpr auto plazoTrasRestaurar = 10s;

Diario& diario() { return RegistroNucleo::diario(); }
pl::PreferenciasDelUsuario& preferencias() { return pl::PreferenciasDelUsuario::estandar(); }

bool esVirtualNuestra(Id id) { return pl::Pantallas::fabricante(id) == PantallaVirtual::fabricante; }

// Online but showing nothing: neither active nor part of a mirror set.
bool apagadoEnLinea(Id id) {
  return !pl::Pantallas::estaActiva(id) && pl::Pantallas::espejoDe(id) == pl::ningunaPantalla;
}

bool contiene(const std::vector<Id>& ids, Id id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// `a` followed by the ids of `b` it does not hold yet, in their order.
std::vector<Id> unidos(std::vector<Id> a, const std::vector<Id>& b) {
  // Searching the growing `a` also drops repeats inside `b`: [1, 2] and [2, 3, 3] give [1, 2, 3].
  for (Id id : b)
    if (!contiene(a, id)) a.push_back(id);
  return a;
}

std::string lista(const std::vector<Id>& ids) {
  std::string t = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) t += (i ? ", " : "") + std::to_string(ids[i]);
  return t + "]";
}

std::string lista(const std::vector<std::string>& textos) {
  std::string t = "[";
  for (std::size_t i = 0; i < textos.size(); ++i) {
    t += i ? ", \"" : "\"";
    for (char c : textos[i]) {
      // Escaping quotes and backslashes keeps the end of each text recognisable in the log line.
      if (c == '"' || c == '\\') t += '\\';
      t += c;
    }
    t += '"';
  }
  return t + "]";
}

// An array of display ids; any element that is not one makes it empty.
std::vector<Id> leerIds(const char* clave) {
  const auto valores = preferencias().listaDeEnteros(clave);
  if (!valores) return {};
  std::vector<Id> ids;
  for (auto v : *valores) {
    // Checked before the narrowing cast, which for a 32-bit id would turn 4294967297 into display
    // 1.
    if (v < 0 || v > 0xFFFFFFFFLL) return {};
    ids.push_back(static_cast<Id>(v));
  }
  return ids;
}

void escribirIds(const char* clave, const std::vector<Id>& ids) {
  preferencias().fijar(clave, pl::ListaDeEnteros(ids.begin(), ids.end()));
}

pl::DiccionarioDeTextos leerDescripciones() {
  return preferencias().diccionarioDeTextos(MonitoresFisicos::claveDeDescripciones).value_or(pl::DiccionarioDeTextos{});
}

std::vector<Id> enEspejo() { return leerIds(MonitoresFisicos::claveDeEspejos); }

// Logs once the displays just switched off have left, or after 2 s; the
// watcher and the noted list do not depend on it.
pl::Asincrono<void> verificarApagado(std::vector<Id> ids, std::vector<std::string> textos) {
  // Capturing by reference holds across the waits because `ids` is a by-value coroutine parameter
  // and lives in the coroutine's frame.
  auto siguenEnLinea = [&ids] {
    const auto enLinea = MonitoresFisicos::monitoresEnLinea();
    std::vector<Id> siguen;
    for (Id id : ids)
      if (contiene(enLinea, id)) siguen.push_back(id);
    return siguen;
  };
  auto siguen = siguenEnLinea();
  for (int i = 0; i < miradasAlApagar && !siguen.empty(); ++i) {
    co_await pl::dormir(pausaDeMirada);
    siguen = siguenEnLinea();
  }
  diario().info("Monitores apagados: " + lista(textos) + "; siguen en línea: " + lista(siguen));
}

// After a failed attempt: the next one after its pause, or the give-up line
// once the last has failed. A cancelled wait makes no attempt.
pl::Asincrono<void> reintentar(int intento, std::vector<Id> pendientes) {
  // Attempt 0 waits 2 s and leads to attempt 1; attempt 3 waits 30 s and leads to attempt 4, which
  // finds no pause left and falls through to the error line.
  if (intento <= ultimoIntentoConEspera) {
    const bool esperado = co_await pl::dormir(esperasEntreIntentos[std::max(intento, 0)]);
    if (!esperado || pl::cancelada()) co_return;
    // If anything is still noted, this call puts the next step into restauracionPendiente, so the
    // chain can still be cancelled through that one handle.
    MonitoresFisicos::restaurar(intento + 1);
    co_return;
  }
  diario().error("Los monitores " + lista(pendientes) + " no volvieron en " + std::to_string(intento + 1) +
                 " intentos; se reintenta al cambiar las pantallas");
}

// Waits up to 3 s for the noted displays, then keeps noted exactly those
// still missing; the watcher stops once none is and the attempt succeeded.
// `sinConfirmar` are mirrors whose restore could not be applied: they stay
// recorded and make the attempt a failed one.
//
// A cancelled verification (a switch-off or a new chain began meanwhile)
// only logs: its list is stale, and writing it could drop displays the
// newer switch-off has just noted.
pl::Asincrono<void> verificarRestauracion(std::vector<Id> anotados, int intento, bool fallido,
                                          std::vector<Id> sinConfirmar) {
  auto faltan = MonitoresFisicos::faltantes(anotados);
  for (int i = 0; i < miradasAlPrender && !faltan.empty(); ++i) {
    // A wait that reports false ends the looking at once; the list from the previous look is then
    // used for the log line.
    if (!co_await pl::dormir(pausaDeMirada)) break;
    faltan = MonitoresFisicos::faltantes(anotados);
  }
  // Read after the last wait. Nothing suspends between here and the writes below, so a newer
  // operation on the main thread cannot slip in between the check and the update.
  const bool cancelada = pl::cancelada();
  if (!cancelada) {
    MonitoresFisicos::anotarApagados(faltan);
    // With `fallido` set, mirrors may still be recorded even though no switched-off display is
    // missing, so the watcher has to stay.
    if (faltan.empty() && !fallido) quitarVigia();
  }
  diario().info("Después de prender: " + std::to_string(anotados.size() - faltan.size()) + " de " +
                std::to_string(anotados.size()) + " monitores en línea; faltan " + lista(faltan));
  if (cancelada || (faltan.empty() && !fallido)) co_return;
  // The joined list only feeds the give-up line. The next attempt reads the noted displays and
  // mirrors from the defaults again.
  co_await reintentar(intento, unidos(faltan, sinConfirmar));
}

}  // namespace

std::string_view MonitoresFisicos::texto(Modo modo) { return modo == Modo::espejo ? "espejo" : "apagar"; }

// Compares against texto() for each mode, so both directions share one spelling and a new mode has
// to be added to `modos` to be found here.
std::optional<MonitoresFisicos::Modo> MonitoresFisicos::modoDe(std::string_view texto) {
  for (Modo m : modos)
    if (MonitoresFisicos::texto(m) == texto) return m;
  return std::nullopt;
}

bool MonitoresFisicos::modoEsEspejo() { return preferencias().texto(claveDelModo) == texto(Modo::espejo); }

void MonitoresFisicos::cancelarRestauracionPendiente() {
  if (restauracionPendiente) restauracionPendiente->cancelar();
  restauracionPendiente.reset();
}

// Collects the physical displays, tries to switch them off unless the setting asks for mirroring,
// and falls back to mirroring when apagarMonitores() returns false. With no physical display
// online neither path does anything.
void MonitoresFisicos::apagarOEspejar(Id para) {
  cancelarRestauracionPendiente();
  std::vector<Id> fisicos;
  for (Id id : monitoresEnLinea())
    if (id != para && !esVirtualNuestra(id)) fisicos.push_back(id);

  if (!modoEsEspejo() && !fisicos.empty() && apagarMonitores(fisicos)) return;

  std::vector<Id> aEspejar;
  // Displays that already mirror `para` are left out, so a repeated call with nothing new to
  // mirror opens no transaction.
  for (Id id : fisicos)
    if (pl::Pantallas::espejoDe(id) != para) aEspejar.push_back(id);
  if (!aEspejar.empty()) espejar(aEspejar, para);
}

bool MonitoresFisicos::apagarMonitores(const std::vector<Id>& ids) {
  // Looked up by name at run time because the system may not offer it. Doing so before the
  // transaction begins means a missing function leaves no open configuration behind.
  const auto habilitar = pl::ConfiguracionesDePantallas::buscarFuncion(pl::ConfiguracionesDePantallas::nombreDeHabilitar);
  if (!habilitar) {
    diario().error("macOS no tiene CGSConfigureDisplayEnabled; los monitores van en espejo");
    return false;
  }
  std::shared_ptr<pl::ConfiguracionDePantallas> configuracion;
  if (pl::ConfiguracionesDePantallas::comenzar(configuracion) != pl::errorCG::exito || !configuracion) return false;
  for (Id id : ids) (*habilitar)(configuracion.get(), id, false);

  // Noted before completing: a crash right after must still find them.
  const auto antes = apagadosAnotados();
  anotarApagados(unidos(antes, ids));

  // Built before the configuration completes, while the displays are still online and can be
  // described.
  std::vector<std::string> textos;
  for (Id id : ids) textos.push_back(std::to_string(id) + " (" + descripcionDelMonitor(id).value_or("?") + ")");

  const auto resultado =
      pl::ConfiguracionesDePantallas::completar(configuracion.get(), pl::AlcanceDeConfiguracion::soloEstaApp);
  if (resultado != pl::errorCG::exito) {
    anotarApagados(antes);
    diario().error("No se pudieron apagar los monitores: " + std::to_string(resultado));
    return false;
  }
  lanzarVigia();
  // The task goes on after this call has returned, so the lambda holds its own copies of both
  // lists.
  pl::Tarea::iniciar(pl::hiloPrincipal(), [ids, textos]() { return verificarApagado(ids, textos); });
  return true;
}

void MonitoresFisicos::espejar(const std::vector<Id>& ids, Id en) {
  std::shared_ptr<pl::ConfiguracionDePantallas> configuracion;
  if (pl::ConfiguracionesDePantallas::comenzar(configuracion) != pl::errorCG::exito || !configuracion) return;
  for (Id id : ids) pl::ConfiguracionesDePantallas::configurarEspejoDe(configuracion.get(), id, en);
  // Recorded before completing and kept whatever the result, so a later restore unmirrors these
  // displays even if the process ends in between.
  escribirIds(claveDeEspejos, unidos(enEspejo(), ids));
  const auto resultado =
      pl::ConfiguracionesDePantallas::completar(configuracion.get(), pl::AlcanceDeConfiguracion::soloEstaApp);
  lanzarVigia();
  diario().info("Monitores en espejo de la virtual: " + lista(ids) + ", " + std::to_string(resultado));
}

// Reads both stored lists, switches on what is dark or gone, undoes the mirrors in the same
// transaction and hands the outcome to verificarRestauracion(). It returns before the displays are
// known to be back.
void MonitoresFisicos::restaurar(int intento) {
  const auto anotados = apagadosAnotados();
  const auto espejados = enEspejo();
  if (anotados.empty() && espejados.empty()) {
    quitarVigia();
    return;
  }
  // Set only once there is something to restore, because revisarPantallas() holds back for 10 s
  // after this instant and an empty call must not cause that delay.
  ultimaRestauracion = pl::Reloj::ahora();

  // A display that was switched off may stay in the online list, dark: it
  // needs switching on as much as one that has left.
  const auto enLinea = monitoresEnLinea();
  std::vector<Id> aPrender;
  for (Id id : anotados)
    if (!contiene(enLinea, id) || apagadoEnLinea(id)) aPrender.push_back(id);

  bool fallido = false;
  // When each noted display is already lit and no mirror is recorded, no transaction is opened,
  // but the verification below still runs and clears the notes.
  if (!aPrender.empty() || !espejados.empty()) {
    std::shared_ptr<pl::ConfiguracionDePantallas> configuracion;
    if (pl::ConfiguracionesDePantallas::comenzar(configuracion) != pl::errorCG::exito || !configuracion) {
      // Nothing could be tried: a failed attempt like any other, so the
      // chain goes on instead of leaving the monitors dark. Keys and
      // watcher stay.
      restauracionPendiente =
          pl::Tarea::iniciar(pl::hiloPrincipal(), [intento, pendientes = unidos(aPrender, espejados)]() {
            return reintentar(intento, pendientes);
          });
      return;
    }
    if (auto habilitar =
            pl::ConfiguracionesDePantallas::buscarFuncion(pl::ConfiguracionesDePantallas::nombreDeHabilitar)) {
      for (Id id : aPrender) (*habilitar)(configuracion.get(), id, true);
    }
    for (Id id : espejados)
      pl::ConfiguracionesDePantallas::configurarEspejoDe(configuracion.get(), id, pl::ningunaPantalla);
    // Switching on and unmirroring share this one result, so a failure keeps the mirrors recorded
    // and makes the whole attempt count as failed.
    const auto resultado =
        pl::ConfiguracionesDePantallas::completar(configuracion.get(), pl::AlcanceDeConfiguracion::soloEstaApp);
    diario().info("Monitores restaurados (" + std::to_string(aPrender.size()) + " apagados, " +
                  std::to_string(espejados.size()) + " en espejo): " + std::to_string(resultado));
    fallido = resultado != pl::errorCG::exito;
  }
  // Mirrors are not verified: once the unmirroring is applied they are done.
  // When it was not applied they stay recorded for the retry.
  if (!fallido) preferencias().quitar(claveDeEspejos);

  // Nothing is cancelled explicitly before this assignment, which is why outside callers cancel
  // first. The task gets the full `anotados`, not just `aPrender`, because it rewrites the stored
  // list from what it finds missing.
  restauracionPendiente = pl::Tarea::iniciar(
      pl::hiloPrincipal(), [anotados, intento, fallido, sinConfirmar = fallido ? espejados : std::vector<Id>{}]() {
        return verificarRestauracion(anotados, intento, fallido, sinConfirmar);
      });
}

void MonitoresFisicos::alReconfigurarPantallas(Id, pl::BanderasDeCambio banderas, void*) {
  pantallasCambiaron(banderas);
}

void MonitoresFisicos::pantallasCambiaron(pl::BanderasDeCambio banderas) {
  // macOS announces a reconfiguration before it happens, with the begin flag, and again
  // afterwards; only the later notice can show the new set of displays.
  if (banderas & pl::cambioDePantalla::comienzo) return;
  // After the notice at hand has been handled.
  asio::post(pl::hiloPrincipal(), [] { revisarPantallas(); });
}

void MonitoresFisicos::revisarPantallas() {
  // Each notice restarts the wait, so notices at 0, 0.4 and 0.9 s lead to one check at about 1.9
  // s.
  if (revisionPendiente) revisionPendiente->cancelar();
  revisionPendiente = pl::Tarea::iniciar(pl::hiloPrincipal(), []() -> pl::Asincrono<void> {
    co_await pl::dormir(esperaDeLaRevision);
    if (pl::cancelada()) co_return;
    const auto anotados = apagadosAnotados();
    // Only the switched-off list counts here; recorded mirrors alone do not start a restore.
    if (anotados.empty()) co_return;
    const auto enLinea = monitoresEnLinea();
    if (std::any_of(enLinea.begin(), enLinea.end(), esVirtualNuestra)) co_return;
    // Switching displays on causes notices of its own. Without this window they would cancel the
    // running chain and start again at attempt 0, so the pauses would not grow.
    if (ultimaRestauracion && pl::Reloj::ahora() - *ultimaRestauracion < plazoTrasRestaurar) co_return;
    diario().info("Ya no hay pantallas virtuales: se prenden " + std::to_string(anotados.size()) +
                  " monitores anotados");
    cancelarRestauracionPendiente();
    restaurar(0);
  });
}

// Measures a lit, unmirrored physical display when there is one and stores the result in pixels;
// the answer is then derived from the stored size, so it survives the time when the monitors are
// off.
std::optional<MonitoresFisicos::Tamano> MonitoresFisicos::tamanoDelPrincipal(bool enPixeles) {
  std::vector<Id> candidatos;
  for (Id id : monitoresEnLinea()) {
    if (!esVirtualNuestra(id) && pl::Pantallas::estaActiva(id) && pl::Pantallas::espejoDe(id) == pl::ningunaPantalla)
      candidatos.push_back(id);
  }
  if (!candidatos.empty()) {
    auto principal = std::find_if(candidatos.begin(), candidatos.end(), pl::Pantallas::esPrincipal);
    // The main display may be a virtual one, which is no candidate; the first physical candidate
    // then stands in.
    const Id elegido = principal != candidatos.end() ? *principal : candidatos.front();
    if (const auto modo = pl::Pantallas::modoActual(elegido); modo && modo->ancho > 0) {
      // The division drops any fraction: 2880 pixels over 1440 points give 2, while 3000 over 2000
      // give 1. The width test above prevents a division by zero.
      const auto escala = static_cast<std::int64_t>(modo->anchoEnPixeles / modo->ancho);
      tamanoGuardado = Tamano{static_cast<double>(modo->anchoEnPixeles), static_cast<double>(modo->altoEnPixeles),
                              escala < 2 ? 1 : escala};
    }
  }
  if (!tamanoGuardado) return std::nullopt;
  if (tamanoGuardado->escala == 1 || enPixeles) return tamanoGuardado;
  const auto escala = tamanoGuardado->escala;
  // Integer division keeps points whole: a stored 2880 by 1800 at scale 2 becomes 1440 by 900 at
  // scale 1.
  return Tamano{static_cast<double>(static_cast<std::int64_t>(tamanoGuardado->ancho) / escala),
                static_cast<double>(static_cast<std::int64_t>(tamanoGuardado->alto) / escala), 1};
}

std::vector<Id> MonitoresFisicos::apagadosAnotados() { return leerIds(claveDeApagados); }

void MonitoresFisicos::anotarApagados(const std::vector<Id>& ids) {
  if (ids.empty()) {
    preferencias().quitar(claveDeApagados);
    preferencias().quitar(claveDeDescripciones);
    return;
  }
  // Stored descriptions win over fresh ones, since a display that is off may no longer be
  // identifiable. Building a new dictionary also drops the entries of ids that are no longer
  // noted.
  const auto guardadas = leerDescripciones();
  pl::DiccionarioDeTextos descripciones;
  for (Id id : ids) {
    const auto clave = std::to_string(id);
    if (auto it = guardadas.find(clave); it != guardadas.end()) {
      descripciones[clave] = it->second;
    } else if (auto d = descripcionDelMonitor(id)) {
      descripciones[clave] = *d;
    }
  }
  escribirIds(claveDeApagados, ids);
  preferencias().fijar(claveDeDescripciones, std::move(descripciones));
}

std::vector<Id> MonitoresFisicos::monitoresEnLinea() {
  std::vector<Id> ids(capacidadEnLinea);
  std::uint32_t n = 0;
  if (pl::Pantallas::enLinea(capacidadEnLinea, ids.data(), &n) != pl::errorCG::exito) return {};
  // Cuts off the unused zero entries: with three displays online, 13 of the 16 slots go. A failed
  // query has already returned an empty list.
  ids.resize(std::min(n, capacidadEnLinea));
  return ids;
}

// faltantes() compares this text with one stored earlier, so a change to its format would stop
// stored descriptions from matching.
std::optional<std::string> MonitoresFisicos::descripcionDelMonitor(Id id) {
  if (auto uuid = pl::Pantallas::uuid(id)) return uuid;
  const auto fabricante = pl::Pantallas::fabricante(id);
  if (fabricante == pl::fabricanteDesconocido) return std::nullopt;
  return "fabricante " + std::to_string(fabricante) + ", modelo " + std::to_string(pl::Pantallas::modelo(id)) +
         ", serie " + std::to_string(pl::Pantallas::serie(id));
}

std::vector<Id> MonitoresFisicos::faltantes(const std::vector<Id>& ids) {
  // A display listed but dark (a switch-on that did not take) is not back.
  std::vector<Id> prendidos;
  for (Id id : monitoresEnLinea())
    if (!apagadoEnLinea(id)) prendidos.push_back(id);
  const auto guardadas = leerDescripciones();
  std::vector<std::string> actuales;
  for (Id id : prendidos)
    if (auto d = descripcionDelMonitor(id)) actuales.push_back(*d);

  std::vector<Id> faltan;
  for (Id id : ids) {
    if (contiene(prendidos, id)) continue;
    const auto it = guardadas.find(std::to_string(id));
    // A display may come back under another id: if 5 was noted and its description now belongs to
    // lit display 9, then 5 counts as back. Without a stored description only the id can match.
    if (it != guardadas.end() && std::find(actuales.begin(), actuales.end(), it->second) != actuales.end()) continue;
    faltan.push_back(id);
  }
  return faltan;
}

}  // namespace zv
