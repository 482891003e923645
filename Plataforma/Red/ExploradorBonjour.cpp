/*
 * Runs an Avahi service browse and folds its events into one list of distinct services. iniciar()
 * stores the queue and hands arrancar() to the Bonjour queue, which creates the client and the
 * browser; alExplorar() then updates `vistos` on the Avahi thread and posts a copy of the list to
 * the owner's queue. Handlers, flags and list are shared between these threads under `candado`.
 * cancelar() is final: a cancelled browser cannot be started again.
 */
#include "Plataforma/Red/ExploradorBonjour.h"

#include <avahi-common/error.h>

#include <algorithm>
#include <mutex>

#include "Plataforma/Red/Bonjour.h"

namespace zv::plataforma {

// The Avahi side runs on its own thread and only hands copies of the
// results to the owner's queue; the client is made and freed on the Bonjour
// queue.
struct ExploradorBonjour::Interno : std::enable_shared_from_this<ExploradorBonjour::Interno> {
  struct Visto {
    Extremo extremo;
    int veces;  // one per interface and family it was seen on
  };

  Interno(std::string t, std::string d) : tipo(std::move(t)), dominio(std::move(d)) {}

  const std::string tipo;
  const std::string dominio;

  std::mutex candado;  // guards what follows
  ManejadorDeEstado manejadorDeEstado;
  ManejadorDeResultados manejadorDeResultados;
  std::optional<ColaSerial> cola;
  bool iniciado = false;
  bool cancelado = false;
  std::vector<Visto> vistos;

  // On the Bonjour queue only.
  std::unique_ptr<detalle::ClienteAvahi> cliente;

  void publicarEstado(EstadoDelExplorador e) {
    std::lock_guard bloqueo(candado);
    // A listo or fallido that arrives after cancelar() is dropped here, so cancelado stays the
    // last state. The posted task carries its own copy of the handler because cancelar() clears
    // the field.
    if (cancelado && e.caso != EstadoDelExplorador::Caso::cancelado) return;
    if (cola && manejadorDeEstado) cola->async([m = manejadorDeEstado, e] { m(e); });
  }

  void publicarResultados() {
    // Called with `candado` held.
    if (!cola || !manejadorDeResultados || cancelado) return;
    std::vector<Extremo> resultados;
    for (const auto& v : vistos) resultados.push_back(v.extremo);
    cola->async([m = manejadorDeResultados, r = std::move(resultados)] { m(r); });
  }

  void arrancar() {
    int error = 0;
    cliente = detalle::ClienteAvahi::crear(false, {}, error);
    if (!cliente) {
      publicarEstado({EstadoDelExplorador::Caso::fallido, detalle::errorDeAvahi(error)});
      return;
    }
    detalle::ClienteAvahi::Bloqueo bloqueo(*cliente);
    // With interface and protocol unspecified, Avahi reports a service once for each pair it is
    // found on, which `veces` counts. A null domain, not an empty string, selects the default one.
    auto* b = avahi_service_browser_new(cliente->cliente(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, tipo.c_str(),
                                        dominio.empty() ? nullptr : dominio.c_str(), AvahiLookupFlags(0),
                                        &Interno::alExplorar, this);
    if (!b) {
      publicarEstado(
          {EstadoDelExplorador::Caso::fallido, detalle::errorDeAvahi(avahi_client_errno(cliente->cliente()))});
      return;
    }
    publicarEstado({EstadoDelExplorador::Caso::listo, std::nullopt});
  }

  // On the Avahi thread; `this` outlives it (the client is freed first).
  static void alExplorar(AvahiServiceBrowser* b, AvahiIfIndex interfaz, AvahiProtocol familia, AvahiBrowserEvent evento,
                         const char* nombre, const char* tipo, const char* dominio, AvahiLookupResultFlags,
                         void* datos) {
    auto* yo = static_cast<Interno*>(datos);
    if (evento == AVAHI_BROWSER_FAILURE) {
      yo->publicarEstado({EstadoDelExplorador::Caso::fallido,
                          detalle::errorDeAvahi(avahi_client_errno(avahi_service_browser_get_client(b)))});
      return;
    }
    // The remaining events, such as ALL_FOR_NOW, come with null names, from which no std::string
    // may be built.
    if (evento != AVAHI_BROWSER_NEW && evento != AVAHI_BROWSER_REMOVE) return;
    const std::string n = nombre, t = tipo, d = dominio;
    std::lock_guard bloqueo(yo->candado);
    auto mismo = [&](const Visto& v) {
      return v.extremo.nombre() == n && v.extremo.tipoDeServicio() == t && v.extremo.dominio() == d;
    };
    auto it = std::find_if(yo->vistos.begin(), yo->vistos.end(), mismo);
    // A service found on two interfaces brings two NEW events: the first adds it with 1 and
    // publishes, the second only raises it to 2. The first REMOVE lowers it to 1 in silence; the
    // second reaches 0, erases it and publishes.
    if (evento == AVAHI_BROWSER_NEW) {
      if (it != yo->vistos.end()) {
        ++it->veces;
        return;
      }
      yo->vistos.push_back({Extremo::servicio(n, t, d, interfaz, familia), 1});
    } else {
      if (it == yo->vistos.end()) return;
      if (--it->veces > 0) return;
      yo->vistos.erase(it);
    }
    yo->publicarResultados();
  }
};

ExploradorBonjour::ExploradorBonjour(std::string tipo, std::string dominio)
    : i_(std::make_shared<Interno>(std::move(tipo), std::move(dominio))) {}

ExploradorBonjour::~ExploradorBonjour() { cancelar(); }

void ExploradorBonjour::fijarManejadorDeEstado(ManejadorDeEstado manejador) {
  std::lock_guard bloqueo(i_->candado);
  if (!i_->iniciado) i_->manejadorDeEstado = std::move(manejador);
}

void ExploradorBonjour::fijarManejadorDeResultados(ManejadorDeResultados manejador) {
  std::lock_guard bloqueo(i_->candado);
  if (!i_->iniciado) i_->manejadorDeResultados = std::move(manejador);
}

void ExploradorBonjour::iniciar(ColaSerial cola) {
  {
    std::lock_guard bloqueo(i_->candado);
    if (i_->iniciado || i_->cancelado) return;
    i_->iniciado = true;
    i_->cola.emplace(std::move(cola));
  }
  detalle::colaDeBonjour().async([i = i_] { i->arrancar(); });
}

void ExploradorBonjour::cancelar() {
  {
    std::lock_guard bloqueo(i_->candado);
    if (i_->cancelado) return;
    i_->cancelado = true;
    // Posted under the same lock that sets the flag, so it queues behind earlier reports, and
    // later ones are dropped. Before a start there is no queue, and nothing is reported.
    if (i_->iniciado && i_->cola && i_->manejadorDeEstado) {
      i_->cola->async([m = i_->manejadorDeEstado] { m({EstadoDelExplorador::Caso::cancelado, std::nullopt}); });
    }
  }
  detalle::colaDeBonjour().async([i = i_] {
    // Must come before `candado` is taken: the Avahi thread may be waiting for that lock in
    // alExplorar(), and stopping it while holding the lock would deadlock.
    i->cliente.reset();  // stops the Avahi thread and frees the browser
    std::lock_guard bloqueo(i->candado);
    i->manejadorDeEstado = nullptr;
    i->manejadorDeResultados = nullptr;
  });
}

}  // namespace zv::plataforma
