/*
 * Runs one signalling connection and turns its callbacks into a stream of events. All three ways
 * of creating a Canal end in the private constructor, with the two halves of a fresh stream.
 * iniciar() installs the state handler and starts the connection; once that is ready, Listo is
 * delivered and recibir() begins a chain in which each receive asks for the next. Errors,
 * unreadable records and the peer's close meet in terminar(), which puts Cerrado in the stream and
 * cancels the connection. Handlers hold the Canal weakly, so a pending callback does not keep it
 * alive.
 */
#include "Nucleo/Red/Canal.h"

#include <vector>

#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Nucleo/Red/Enmarcado.h"

namespace zv {

using plataforma::ContextoDeContenido;
using plataforma::EstadoDeConexion;

plataforma::Parametros parametrosDeRed() {
  plataforma::Parametros p;
  p.tcp.sinRetardo = true;
  p.tcp.mantenerViva = true;
  p.tcp.inactividadDeMantenimiento = 2;
  auto& protocolos = p.pilaPorDefecto.protocolosDeAplicacion;
  protocolos.insert(protocolos.begin(), plataforma::OpcionesDeEnmarcador{Enmarcado::definicion()});
  return p;
}

plataforma::Extremo Canal::extremoDe(std::string_view anfitrion) {
  auto d = separar(anfitrion);
  return plataforma::Extremo::anfitrionYPuerto(std::move(d.anfitrion), d.puerto);
}

std::shared_ptr<Canal> Canal::crear(std::string_view anfitrion) { return crear(extremoDe(anfitrion)); }

std::shared_ptr<Canal> Canal::crear(plataforma::Extremo servicio) {
  return crear(plataforma::Conexion::crear(std::move(servicio), parametrosDeRed()));
}

std::shared_ptr<Canal> Canal::crear(std::shared_ptr<plataforma::Conexion> c) {
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<Canal>(new Canal(std::move(c), plataforma::Flujo<Evento>::crear()));
}

Canal::Canal(std::shared_ptr<plataforma::Conexion> c,
             std::pair<plataforma::Flujo<Evento>, plataforma::Flujo<Evento>::Continuacion> flujo)
    : eventos(std::move(flujo.first)),
      continuacion(std::move(flujo.second)),
      conexion(std::move(c)),
      cola("dev.quillomar.veltan.presentacion") {}

// A port that does not parse is not an error. "mac:5000" gives mac and 5000, while "mac:abc" stays
// whole as the host on the default port; "[v6]:abc" still gives the part inside the brackets, on
// the default port.
Canal::Direccion Canal::separar(std::string_view texto) {
  const std::string_view t = sinBlancosAlosLados(texto);
  if (t.starts_with('[')) {
    const auto cierre = t.find(']');
    if (cierre != std::string_view::npos) {
      const std::string anfitrion(t.substr(1, cierre - 1));
      const auto resto = t.substr(cierre + 1);
      if (resto.starts_with(':')) {
        if (auto p = plataforma::puertoDesdeTexto(resto.substr(1))) return {anfitrion, *p};
      }
      return {anfitrion, puertoDePresentacion};
    }
  }
  const auto dosPuntos = t.find(':');
  // Only a single colon can introduce a port here: an IPv6 literal without brackets has several
  // and is kept whole as the host.
  if (dosPuntos != std::string_view::npos && t.find(':', dosPuntos + 1) == std::string_view::npos) {
    if (auto p = plataforma::puertoDesdeTexto(t.substr(dosPuntos + 1))) {
      return {std::string(t.substr(0, dosPuntos)), *p};
    }
  }
  return {std::string(t), puertoDePresentacion};
}

void Canal::iniciar() {
  std::weak_ptr<Canal> debil = weak_from_this();
  conexion->fijarManejadorDeEstado([debil](const EstadoDeConexion& estado) {
    auto canal = debil.lock();
    if (!canal) return;
    switch (estado.caso) {
      case EstadoDeConexion::Caso::listo:
        // Delivered before the first receive is asked for, so Listo precedes any record in the
        // stream.
        canal->continuacion.entregar(Evento::Listo{});
        canal->recibir();
        break;
      case EstadoDeConexion::Caso::esperando:
      case EstadoDeConexion::Caso::fallido:
        // A peer that cannot be reached is given up at once, not retried.
        canal->terminar(estado.error ? std::optional(estado.error->descripcion()) : std::nullopt);
        break;
      case EstadoDeConexion::Caso::cancelado:
        // Also reached after terminar() itself cancels; the stream has finished by then and drops
        // this second Cerrado.
        canal->terminar(std::nullopt);
        break;
      default:
        break;
    }
  });
  conexion->iniciar(cola);
}

// Takes one message per call; the handler calls it again for as long as the connection should go
// on. Any branch that ends without that call has gone through terminar().
void Canal::recibir() {
  std::weak_ptr<Canal> debil = weak_from_this();
  conexion->recibirMensaje([debil](std::optional<std::vector<std::uint8_t>> contenido,
                                   std::optional<ContextoDeContenido> contexto, bool,
                                   std::optional<plataforma::ErrorDeRed> error) {
    auto canal = debil.lock();
    if (!canal) return;
    if (error) {
      canal->terminar(error->descripcion());
      return;
    }
    if (contenido) {
      // Validity and signatures are the server's business: any record that
      // reads is passed on.
      auto p = Presentacion::desdeJson(
          std::string_view(reinterpret_cast<const char*>(contenido->data()), contenido->size()));
      if (!p) {
        canal->terminar("Presentación inválida");
        return;
      }
      canal->continuacion.entregar(Evento::Presentacion{std::move(*p)});
      // Asked for after the delivery, so records enter the stream in the order they arrived.
      canal->recibir();
      return;
    }
    // Neither content nor error: a missing or final context means the end, while any other empty
    // message is skipped and the receiving goes on.
    if (!contexto || contexto->esFinal) {
      canal->terminar(std::nullopt);  // the peer closed its side
      return;
    }
    canal->recibir();
  });
}

void Canal::terminar(std::optional<std::string> motivo) {
  // In one step: after the first end the stream drops whatever follows,
  // also a record another thread yields meanwhile.
  continuacion.terminarCon(Evento::Cerrado{std::move(motivo)});
  // Cancelled after the stream has its reason, so the cancelled state that follows cannot put an
  // empty one in its place.
  conexion->cancelar();
}

std::vector<std::uint8_t> Canal::codificar(const Presentacion& presentacion) {
  const std::string json = presentacion.json();
  return std::vector<std::uint8_t>(json.begin(), json.end());
}

ContextoDeContenido Canal::contextoDeEnvio() {
  ContextoDeContenido c;
  c.identificador = "presentacion";
  c.metadatos.emplace_back(Enmarcado::definicion());
  return c;
}

void Canal::enviar(const Presentacion& presentacion) {
  conexion->enviar(codificar(presentacion), contextoDeEnvio(), true);
}

// The completion captures the connection and not the Canal, so the close happens even if the Canal
// is released while the record is still being sent.
void Canal::enviarYCerrar(const Presentacion& presentacion) {
  // Closed whether or not it was delivered.
  conexion->enviar(codificar(presentacion), contextoDeEnvio(), true,
                   [c = conexion](std::optional<plataforma::ErrorDeRed>) { c->cancelar(); });
}

void Canal::cerrar() {
  conexion->cancelar();
  // Said here rather than when the connection reports its cancel: one
  // closed before it was started never reports anything.
  continuacion.terminarCon(Evento::Cerrado{std::nullopt});
}

void Canal::fijarLongitudMaxima(std::uint32_t bytes) {
  // A message for the framer alone: it takes the value and sends nothing.
  plataforma::MensajeDeEnmarcador ajuste(Enmarcado::definicion());
  ajuste.fijar(std::string(Enmarcado::claveDeLongitudMaxima), bytes);
  ContextoDeContenido c;
  c.identificador = "ajuste";
  c.metadatos.push_back(std::move(ajuste));
  // The content is empty; the value travels in the context's metadata.
  conexion->enviar(std::vector<std::uint8_t>{}, std::move(c), true);
}

std::string Canal::direccionRemota() const {
  const auto& e = conexion->extremo();
  if (e.tipo() == plataforma::Extremo::Tipo::anfitrionYPuerto) return e.anfitrion();
  return e.descripcion();
}

}  // namespace zv
