#include "Anfitrion/Sesion/Servidor.h"

#include <algorithm>

#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Nucleo/Red/Enmarcado.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Fundacion/TextosLocalizados.h"
#include "Plataforma/Servicios/Permisos.h"

namespace zv {

namespace pl = plataforma;
using Tipo = Presentacion::Tipo;

namespace {

// Closes a connection when its time runs out, unless disarmed first.
class PlazoDelCanal {
 public:
  explicit PlazoDelCanal(std::weak_ptr<Canal> canal) : canal_(std::move(canal)) {}
  ~PlazoDelCanal() { desarmar(); }
  PlazoDelCanal(const PlazoDelCanal&) = delete;
  PlazoDelCanal& operator=(const PlazoDelCanal&) = delete;

  // Replaces the one armed before, if any.
  void armar(pl::Duracion espera) {
    desarmar();
    id_ = pl::Reloj::programarEn(espera, pl::grupo(), [c = canal_] {
      if (auto canal = c.lock()) canal->cerrar();
    });
  }
  void desarmar() {
    if (id_) pl::Reloj::cancelar(*std::exchange(id_, std::nullopt));
  }

 private:
  std::weak_ptr<Canal> canal_;
  std::optional<pl::IdTemporizador> id_;
};

// Runs its action when the scope ends, however it ends.
template <class F>
struct AlSalir {
  F accion;
  ~AlSalir() { accion(); }
};
template <class F>
AlSalir(F) -> AlSalir<F>;

}  // namespace

std::optional<std::string> faltaDePermisos() {
  if (!pl::Permisos::grabacionDePantalla())
    return pl::textoLocalizado("Falta el permiso de Grabación de pantalla en la Mac (Ajustes › Privacidad y seguridad).");
  if (!pl::Permisos::accesibilidad())
    return pl::textoLocalizado("Falta el permiso de Accesibilidad en la Mac (Ajustes › Privacidad y seguridad).");
  return std::nullopt;
}

std::shared_ptr<Servidor> Servidor::crear(pl::LlaveSimetrica llave, std::string nombre,
                                          std::unique_ptr<Escucha> escucha, Avisar avisar,
                                          std::shared_ptr<MemoriaDeFirmas> firmas) {
  if (!firmas) firmas = MemoriaDeFirmas::soloEnMemoria(maximoDeFirmas);
  return std::make_shared<Servidor>(Privado{}, llave, std::move(nombre), std::move(escucha), std::move(avisar),
                                    std::move(firmas));
}

Servidor::Servidor(Privado, pl::LlaveSimetrica l, std::string n, std::unique_ptr<Escucha> e, Avisar a,
                   std::shared_ptr<MemoriaDeFirmas> f)
    : llave(l), nombre(std::move(n)), escucha(std::move(e)), avisar(std::move(a)), firmas_(std::move(f)) {}

void Servidor::iniciar() {
  auto yo = shared_from_this();
  tarea = pl::Tarea::iniciar([yo] { return yo->escucharVisores(); });
}

void Servidor::detener() {
  std::shared_ptr<SesionDelAnfitrion> actual;
  {
    std::lock_guard bloqueo(candado);
    detenido_ = true;
    actual = sesion;
  }
  if (tarea.valida()) tarea.cancelar();
  escucha->detener();
  // The listener has closed the strangers still waiting.
  std::vector<Trabajo> enCurso;
  {
    std::lock_guard bloqueo(candadoDeTrabajos_);
    sinTrabajosNuevos_ = true;
    for (const auto& [_, t] : trabajos_) enCurso.push_back(t);
  }
  // A handshake whose connection closes ends, closing its pending session;
  // a cancelled one neither connects nor reports.
  for (const auto& t : enCurso) {
    if (t.tarea.valida()) t.tarea.cancelar();
    if (t.canal) t.canal->cerrar();
  }
  if (actual) actual->cerrar();
}

std::shared_ptr<SesionDelAnfitrion> Servidor::sesionActual() const {
  std::lock_guard bloqueo(candado);
  return sesion;
}

std::size_t Servidor::sinPresentarse() const { return escucha->sinPresentarse(); }

std::optional<std::uint16_t> Servidor::puerto() const { return escucha->puerto(); }

std::size_t Servidor::firmasRecordadas() const { return firmas_->cuantas(); }

std::size_t Servidor::ofertasSinRespuesta() const { return ofertas_.vigentes(); }

pl::Asincrono<void> Servidor::escucharVisores() {
  for (;;) {
    auto evento = co_await escucha->eventos.siguiente();
    if (!evento) break;
    if (const auto* v = evento->como<Escucha::Evento::Visor>()) {
      // One closed while it waited here (its place given to another, or its
      // time up) is not worth a task.
      if (!escucha->espera(v->canal)) continue;
      auto yo = shared_from_this();
      if (!empezar([yo, canal = v->canal] { return yo->atenderVisor(canal); }, v->canal))
        escucha->sale(v->canal);
    } else if (const auto* f = evento->como<Escucha::Evento::Fallo>()) {
      if (avisar) avisar(Aviso::Fallo{f->descripcion, f->error});
    } else {
      if (avisar) avisar(Aviso::Escuchando{});
    }
  }
}

bool Servidor::empezar(std::function<pl::Asincrono<void>()> cuerpo, std::shared_ptr<Canal> canal) {
  std::uint64_t id;
  {
    std::lock_guard bloqueo(candadoDeTrabajos_);
    if (sinTrabajosNuevos_) {
      if (canal) canal->cerrar();
      return false;
    }
    id = siguienteTrabajo_++;
    trabajos_[id] = Trabajo{{}, canal};
  }
  std::weak_ptr<Servidor> debil = weak_from_this();
  auto t = pl::Tarea::iniciar([cuerpo = std::move(cuerpo), debil, id]() -> pl::Asincrono<void> {
    try {
      co_await cuerpo();
    } catch (...) {
      // A handshake that fails ends with its connection.
    }
    if (auto s = debil.lock()) {
      std::lock_guard bloqueo(s->candadoDeTrabajos_);
      s->trabajos_.erase(id);
    }
  });
  bool cancelar = false;
  {
    std::lock_guard bloqueo(candadoDeTrabajos_);
    if (auto it = trabajos_.find(id); it != trabajos_.end()) it->second.tarea = t;
    cancelar = sinTrabajosNuevos_;
  }
  if (cancelar) t.cancelar();  // stopped while this one was starting
  return true;
}

Presentacion Servidor::rechazo() const {
  // Signed with a key made for this record alone, so that a refusal tells
  // nothing about the pairing key.
  return Presentacion::firmada(Tipo::rechazo, nombre, "", std::nullopt, pl::LlaveSimetrica::aleatoria(),
                               pl::Reloj::fecha());
}

Presentacion Servidor::falla(const std::string& motivo) const {
  return Presentacion::firmada(Tipo::falla, nombre, "", motivo, llave, pl::Reloj::fecha());
}

bool Servidor::seToma(const Presentacion& registro, pl::Fecha ahora) {
  // The host's own records are signed with the same key and cross the
  // network in clear: one sent back proves nothing about its sender. A
  // record seen before is someone replaying a captured one: a viewer signs
  // every record anew.
  const bool delAnfitrion =
      registro.tipo == Tipo::oferta || registro.tipo == Tipo::falla || registro.tipo == Tipo::rechazo;
  return !delAnfitrion && registro.esValida(llave, ahora) &&
         firmas_->primeraVez(registro.hora, registro.firma, Presentacion::segundosDe(ahora));
}

void Servidor::avisarDeLaActual(const std::shared_ptr<SesionDelAnfitrion>& deLaSesion, const Aviso& aviso) {
  // A take-over after the check sends its own notice after this one.
  std::lock_guard orden(candadoDeAvisos_);
  if (sesionActual() != deLaSesion) return;
  if (avisar) avisar(aviso);
}

pl::Asincrono<void> Servidor::atenderVisor(std::shared_ptr<Canal> canal) {
  // A stranger until it greets: small frames, and the listener's waiting
  // room, where its time began when it came. One closed meanwhile reports
  // its end at once.
  canal->fijarLongitudMaxima(longitudSinPresentarse);
  AlSalir salida{[this, canal] { escucha->sale(canal); }};
  canal->iniciar();
  PlazoDelCanal plazo(canal);
  bool presentado = false;
  std::shared_ptr<SesionDelAnfitrion> pendiente;
  // This connection's place among the offers waiting, while it holds one.
  std::optional<std::uint64_t> turno;
  AlSalir sinTurno{[this, &turno] {
    if (turno) ofertas_.soltar(*turno);
  }};
  for (;;) {
    auto evento = co_await canal->eventos.siguiente();
    if (!evento || pl::cancelada()) break;
    const auto* p = evento->como<Canal::Evento::Presentacion>();
    if (!p) continue;
    const Presentacion& registro = p->presentacion;

    if (!seToma(registro, pl::Reloj::fecha())) {
      canal->enviarYCerrar(rechazo());
      break;
    }

    if (registro.tipo == Tipo::hola) {
      // Only a greeting ends a stranger's wait.
      if (!std::exchange(presentado, true)) {
        escucha->sale(canal);
        canal->fijarLongitudMaxima(Enmarcado::longitudMaxima);
      }
      if (auto falta = faltaDePermisos()) {
        canal->enviarYCerrar(falla(*falta));
        if (avisar) avisar(Aviso::Fallo{*falta});
        break;
      }
      // A place before the session exists, so that what it holds counts
      // while its offer is prepared. A second greeting keeps the place of
      // the first, whose session stays until the new offer is ready.
      if (!turno) {
        turno = ofertas_.tomar([debil = std::weak_ptr<Canal>(canal)] {
          if (auto c = debil.lock()) c->cerrar();
        });
      }
      if (!co_await ofertas_.esperarSitio(*turno) || pl::cancelada()) {
        canal->cerrar();  // it gave way
        break;
      }
      auto nueva = SesionDelAnfitrion::crear(registro.nombre);
      std::optional<std::string> error;
      std::string sdp;
      try {
        auto oferta = nueva->prepararOferta();
        sdp = co_await oferta;
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (pl::cancelada()) break;
      if (error) {
        canal->enviarYCerrar(falla(*error));
        if (avisar) avisar(Aviso::Fallo{*error});
        break;
      }
      // Unanswered, it ends with the connection and frees what it holds.
      plazo.armar(plazoParaResponder);
      canal->enviar(Presentacion::firmada(Tipo::oferta, nombre, std::move(sdp), std::nullopt, llave,
                                          pl::Reloj::fecha()));
      // One pending session per connection: an earlier one is dropped.
      pendiente = std::move(nueva);

    } else if (registro.tipo == Tipo::respuesta) {
      if (!pendiente) continue;  // nothing to answer: a stranger stays one
      // Its offer gave way to newer ones while the answer came: it ends.
      if (!ofertas_.soltar(*std::exchange(turno, std::nullopt))) break;
      plazo.desarmar();
      std::shared_ptr<SesionDelAnfitrion> reemplazada;
      bool tomada;
      {
        std::lock_guard bloqueo(candado);
        tomada = !detenido_;
        if (tomada) reemplazada = std::exchange(sesion, pendiente);
      }
      if (!tomada) break;
      auto conectando = std::exchange(pendiente, nullptr);
      if (reemplazada) {
        if (const auto& c = reemplazada->control) c->enviar(Mensaje::SesionTomada{});
        // Stopped meanwhile: no delayed close runs any more, so it goes now.
        if (!empezar([reemplazada] { return cerrarMasTarde(reemplazada); }, nullptr)) reemplazada->cerrar();
      }

      std::weak_ptr<Servidor> servidor = weak_from_this();
      std::weak_ptr<SesionDelAnfitrion> debil = conectando;
      std::function<void()> alTerminar = [servidor, debil] {
        auto s = servidor.lock();
        auto se = debil.lock();
        if (s && se) s->sesionTerminada(se);
      };
      std::optional<std::string> error;
      bool conectada = false;
      try {
        auto conexion = conectando->conectar(registro.sdp, std::move(alTerminar));
        conectada = co_await conexion;
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (error) {
        // It stays the current session until the next one takes over.
        conectando->cerrar();
        canal->enviarYCerrar(falla(*error));
        if (!pl::cancelada()) avisarDeLaActual(conectando, Aviso::Fallo{*error});
        co_return;
      }
      // The viewer's name as its answer gives it.
      if (conectada && !pl::cancelada()) avisarDeLaActual(conectando, Aviso::Conectado{registro.nombre});
      canal->cerrar();
      co_return;
    }
  }
  // However the handshake ended, the session it prepared does not outlive it.
  if (pendiente) pendiente->cerrar();
}

void Servidor::sesionTerminada(const std::shared_ptr<SesionDelAnfitrion>& terminada) {
  bool eraLaActual;
  {
    std::lock_guard bloqueo(candado);
    eraLaActual = sesion == terminada;
    if (eraLaActual) sesion.reset();
  }
  terminada->cerrar();
  // Unless another viewer has taken over meanwhile: its notice stands.
  if (eraLaActual) avisarDeLaActual(nullptr, Aviso::Desconectado{});
}

pl::Asincrono<void> Servidor::cerrarMasTarde(std::shared_ptr<SesionDelAnfitrion> reemplazada) {
  co_await pl::dormir(esperaDelReemplazo);  // cancelled: closes at once
  reemplazada->cerrar();
}

}  // namespace zv
