/*
 * Tracks which application is in front, answers requests for the open ones and activates one by
 * identifier. Activation notifications arrive at recordarReciente(), which reorders recientes_ and
 * passes the application on to enviarAppAlFrente(), where repeats are dropped by comparing with
 * ultimaAlFrente_. The order kept in recientes_ later ranks the list of open apps. Icons for both
 * kinds of message come from one cache keyed by identifier. The state has no lock, so everything
 * has to stay on the main thread, including the delayed check after an activation.
 */
#include "Anfitrion/Vigias/VigiaDeApps.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Accesibilidad/ElementosDeAccesibilidad.h"
#include "Plataforma/AppKit/EspacioDeTrabajo.h"
#include "Plataforma/AppKit/MapaDeBits.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv {

namespace pl = plataforma;

VigiaDeApps::VigiaDeApps(std::function<void(const Mensaje&)> enviar) : enviar_(std::move(enviar)) {}

VigiaDeApps::~VigiaDeApps() { detener(); }

bool VigiaDeApps::esApp(const pl::AplicacionEnEjecucion& a) {
  return a.politicaDeActivacion() == pl::PoliticaDeActivacion::normal && !a.terminada() &&
         a.identificador().has_value();
}

void VigiaDeApps::iniciar() {
  assert(pl::enHiloPrincipal());
  // Drops an earlier registration, so that starting twice does not leave two observers.
  detener();
  if (auto frente = pl::EspacioDeTrabajo::aplicacionAlFrente()) recordarReciente(*frente);
  // The observer holds the watcher weakly, so being registered does not keep it alive; a
  // notification that arrives after its end does nothing.
  observador_ = pl::EspacioDeTrabajo::centroDeNotificaciones().agregarObservador(
      pl::EspacioDeTrabajo::notificacionDeActivacion, pl::hiloPrincipal(),
      [debil = weak_from_this()](const pl::Notificacion& n) {
        assert(pl::enHiloPrincipal());
        const auto* aplicacion = n.valor<Aplicacion>(pl::EspacioDeTrabajo::claveDeAplicacion);
        if (!aplicacion || !*aplicacion) return;
        if (auto yo = debil.lock()) yo->recordarReciente(**aplicacion);
      });
  reenviarAppAlFrente();
}

void VigiaDeApps::reenviarAppAlFrente() {
  assert(pl::enHiloPrincipal());
  // Without this reset, enviarAppAlFrente() would drop the application as a repeat.
  ultimaAlFrente_.reset();
  if (auto frente = pl::EspacioDeTrabajo::aplicacionAlFrente(); frente && esApp(*frente)) enviarAppAlFrente(*frente);
}

void VigiaDeApps::detener() {
  // May be called again or before iniciar(): with no observer held, there is nothing to remove.
  if (observador_) pl::EspacioDeTrabajo::centroDeNotificaciones().quitarObservador(*observador_);
  observador_.reset();
}

void VigiaDeApps::recordarReciente(const pl::AplicacionEnEjecucion& aplicacion) {
  if (!esApp(aplicacion)) return;
  const auto id = *aplicacion.identificador();
  // Erasing first keeps each identifier in the list once. With A, B, C remembered and C activated,
  // the list becomes A, B and then C, A, B.
  std::erase(recientes_, id);
  recientes_.insert(recientes_.begin(), id);
  enviarAppAlFrente(aplicacion);
}

void VigiaDeApps::enviarAppAlFrente(const pl::AplicacionEnEjecucion& aplicacion) {
  const auto id = aplicacion.identificador();
  if (!id || id == ultimaAlFrente_) return;
  ultimaAlFrente_ = id;
  RegistroNucleo::diario().info("App al frente: " + *id);
  const auto nombre = aplicacion.nombreLocalizado().value_or(*id);
  // The message goes out even when no icon can be rendered; its bytes are then empty.
  enviar_(Mensaje::AppAlFrente{AppDeLaMac{*id, nombre}, icono(aplicacion).value_or(Bytes{})});
}

std::vector<VigiaDeApps::Aplicacion> VigiaDeApps::listaDeAppsAbiertas() const {
  std::vector<Aplicacion> apps;
  for (auto& a : pl::EspacioDeTrabajo::aplicacionesEnEjecucion()) {
    if (!esApp(*a)) continue;
    const auto id = a->identificador();
    // Several running instances can share an identifier; the first one the system lists stands for
    // them all.
    if (std::any_of(apps.begin(), apps.end(), [&](const Aplicacion& b) { return b->identificador() == id; })) continue;
    apps.push_back(std::move(a));
  }

  auto posicion = [this](const Aplicacion& a) {
    auto it = std::find(recientes_.begin(), recientes_.end(), *a->identificador());
    // An app not seen in front since the watcher was made gets the largest position, so it sorts
    // after every remembered one.
    return it == recientes_.end() ? std::numeric_limits<std::size_t>::max()
                                  : static_cast<std::size_t>(it - recientes_.begin());
  };
  // A missing launch date counts as the latest, which puts the app behind those with a known date.
  auto fecha = [](const Aplicacion& a) { return a->fechaDeLanzamiento().value_or(pl::Fecha::max()); };
  // Names in code-point order, not by a locale's collation.
  std::stable_sort(apps.begin(), apps.end(), [&](const Aplicacion& a, const Aplicacion& b) {
    // Recent use decides first, then launch date, then name. With B, A remembered and A, B, C, D
    // open, B has position 0 and A has 1; C and D tie at the maximum and are ordered by launch
    // date.
    const auto pa = posicion(a), pb = posicion(b);
    if (pa != pb) return pa < pb;
    const auto fa = fecha(a), fb = fecha(b);
    if (fa != fb) return fa < fb;
    return a->nombreLocalizado().value_or("") < b->nombreLocalizado().value_or("");
  });
  return apps;
}

void VigiaDeApps::enviarAppsAbiertas() {
  assert(pl::enHiloPrincipal());
  const auto apps = listaDeAppsAbiertas();
  RegistroNucleo::diario().info("Apps abiertas pedidas: " + std::to_string(apps.size()));
  Mensaje::AppsAbiertas lista;
  for (const auto& a : apps) {
    const auto id = *a->identificador();
    lista.apps.push_back(AppDeLaMac{id, a->nombreLocalizado().value_or(id)});
  }
  enviar_(lista);
  for (const auto& a : apps) {
    // An app whose icon cannot be rendered stays in the list but gets no icon message.
    if (auto png = icono(*a)) enviar_(Mensaje::IconoDeApp{*a->identificador(), std::move(*png)});
  }
}

void VigiaDeApps::traerAlFrente(const std::string& identificador) {
  assert(pl::enHiloPrincipal());
  Aplicacion objetivo;
  for (auto& a : pl::EspacioDeTrabajo::aplicacionesEnEjecucion()) {
    // Testing esApp() too passes over a terminated process with the same identifier and lets the
    // search go on to a live one.
    if (a->identificador() == identificador && esApp(*a)) {
      objetivo = std::move(a);
      break;
    }
  }
  auto& diario = RegistroNucleo::diario();
  if (!objetivo) {
    diario.info("Traer al frente: no hay una app abierta con " + identificador);
    return;
  }
  if (objetivo->oculta()) objetivo->mostrar();
  const bool aceptado = objetivo->activar(pl::opcionesDeActivacion::todasLasVentanas);
  diario.info("Traer al frente " + identificador + ": activate " + (aceptado ? "aceptado" : "rechazado"));

  // When the activation did not take, ask Accessibility to raise it.
  pl::Reloj::programarEn(
      esperaAntesDeAccesibilidad, pl::hiloPrincipal(), [debil = weak_from_this(), objetivo, identificador] {
        // The closure owns the application object but not the watcher, so either may have ended
        // during the 300 ms wait; in both cases nothing more is done.
        if (!debil.lock() || objetivo->terminada()) return;
        auto frente = pl::EspacioDeTrabajo::aplicacionAlFrente();
        // Compares process ids, because another instance with the same identifier could be the one
        // in front.
        if (frente && frente->pid() == objetivo->pid()) return;
        if (!pl::procesoConfiable()) return;
        const auto error =
            pl::fijarAtributo(pl::elementoDeAplicacion(objetivo->pid()), "AXFrontmost", pl::ValorAX{true});
        RegistroNucleo::diario().info("Traer al frente " + identificador + ": por Accesibilidad, resultado " +
                                      std::to_string(pl::codigo(error)));
      });
}

std::optional<std::vector<std::uint8_t>> VigiaDeApps::icono(const pl::AplicacionEnEjecucion& aplicacion) {
  const auto id = aplicacion.identificador();
  // An application without an identifier has no cache key, so its icon is rendered on each call.
  if (id) {
    if (auto it = iconos_.find(*id); it != iconos_.end()) return it->second;
  }
  const auto imagen = aplicacion.icono();
  if (!imagen) return std::nullopt;
  auto png = pngDelIcono(*imagen, ladoDelIcono);
  // Only successes are kept, so an icon that failed to render is tried again next time.
  if (png && id) iconos_[*id] = *png;
  return png;
}

std::optional<std::vector<std::uint8_t>> VigiaDeApps::pngDelIcono(const pl::Imagen& imagen, std::uint32_t lado) {
  pl::MapaDeBits mapa(lado, lado);
  if (!imagen.dibujar(mapa, pl::Rectangulo(0, 0, lado, lado), pl::Interpolacion::alta)) return std::nullopt;
  return mapa.representacionPNG();
}

}  // namespace zv
