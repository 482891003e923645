// Connecting a session, its greeting, and the loops that can end it.

#include <asio/post.hpp>

#include "Anfitrion/Sesion/Despierta.h"
#include "Anfitrion/Sesion/DireccionesMAC.h"
#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Anfitrion/Vigias/PegadoDeArchivos.h"
#include "Anfitrion/Vigias/VigiaDeApps.h"
#include "Anfitrion/Vigias/VigiaDelFoco.h"
#include "Anfitrion/Vigias/VigiaDelPuntero.h"
#include "Anfitrion/Vigias/VigiaDelTeclado.h"
#include "Anfitrion/Vigias/Vigias.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/TextoDeNumeros.h"
#include "Plataforma/AppKit/ParametrosDePantalla.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "api/transport/bitrate_settings.h"

namespace zv {

namespace pl = plataforma;

namespace {

using Estado = ConexionWebRTC::EstadoDeConexion;

// Gives the bare count, so 20 seconds becomes "20" and the callers add the unit themselves.
std::string segundos(std::chrono::seconds s) { return std::to_string(s.count()); }

// Read anew at each greeting, so a changed preference is announced from the next greeting on.
bool recibeMicrofono() { return pl::PreferenciasDelUsuario::estandar().booleano("recibeMicrofono"); }

}  // namespace

std::string SesionDelAnfitrion::motivoSinReconexion() {
  // The platform's text of a duration: seconds with a fraction, then "seconds".
  return "la conexión no volvió en " +
         textoDeDoble(std::chrono::duration<double>(ConexionWebRTC::plazoSinConexion).count()) + " seconds";
}

std::string SesionDelAnfitrion::motivoSinLatido() {
  return "el visor no mandó nada en " + segundos(ConexionWebRTC::plazoDelLatido) + " s";
}

std::string SesionDelAnfitrion::motivoSinConectar() {
  return "la conexión no llegó a conectarse en " + segundos(ConexionWebRTC::plazoParaConectar) + " s";
}

// --- Connecting ----------------------------------------------------------------

pl::Asincrono<bool> SesionDelAnfitrion::conectar(std::string respuesta, std::function<void()> alTerminar) {
  // The strong pointer keeps the session alive across the awaits below. The handlers and loops get
  // only the weak one, so none of them holds the session once it is let go.
  auto yo = shared_from_this();
  std::weak_ptr<SesionDelAnfitrion> debil = yo;

  co_await conexion->aceptar(std::move(respuesta));
  // The deadline in esperarConexion counts from here, once the answer is accepted, so the wait for
  // the main thread below is part of it.
  const auto inicio = pl::Reloj::ahora();
  // Set before the negotiation this library forgets the estimator's start
  // rate and begins at 300 kbit/s; the first frames would come out blurred.
  if (const auto& pc = conexion->conexion()) {
    webrtc::BitrateSettings tasas;
    // In bits per second: at least 1 Mbit/s, starting at 8, at most 100. WebRTC refuses the set
    // unless minimum, start and maximum are in rising order.
    tasas.min_bitrate_bps = 1'000'000;
    tasas.start_bitrate_bps = 8'000'000;
    tasas.max_bitrate_bps = 100'000'000;
    pc->SetBitrate(tasas);
  }

  // Every copy of fin shares this one UnaVez, so whichever loop reports first gives the reason and
  // alTerminar runs once, however many loops end afterwards.
  auto unaVez = std::make_shared<UnaVez>();
  Terminar fin = [unaVez, alTerminar = std::move(alTerminar)](const std::string& motivo) {
    terminarUnaVez(*unaVez, alTerminar, motivo);
  };
  {
    std::lock_guard bloqueo(candado);
    terminar = fin;
  }
  // A take-over or a restart may close the session at any await; from then
  // on nothing more is started.
  if (cerradaAhora()) co_return false;

  // The watchers are made on the main thread while this coroutine waits. A close can come in
  // meanwhile, which is why cerrada is looked at again afterwards and also inside crearVigias.
  auto paso = [yo] { yo->crearVigias(); };
  auto enPrincipal = pl::enPrincipal(std::move(paso));
  co_await enPrincipal;
  if (cerradaAhora()) co_return false;

  if (canalDeArchivos) {
    transferencias->conectar(canalDeArchivos);
    // The watchers and the injector are looked up under the lock when files arrive, not captured
    // now, because cerrar takes the watchers out of the session.
    transferencias->fijarAlRecibir([debil](std::vector<std::filesystem::path> urls) {
      pegarArchivosEnPrincipal(
          debil, std::move(urls), [](SesionDelAnfitrion& s) { return !s.cerradaAhora(); },
          [](SesionDelAnfitrion& s) {
            std::lock_guard bloqueo(s.candado);
            return s.vigias;
          },
          [](SesionDelAnfitrion& s) {
            std::lock_guard bloqueo(s.candado);
            return s.inyector;
          });
    });
  }

  if (control) {
    // The handler is set before abierto() is asked, so a channel that opens in between is not
    // missed. If both paths run, the exchange on saludado_ lets one greeting through; while the
    // channel is shut, the test below leaves the flag alone for the handler.
    control->fijarAlAbrirse([debil] {
      if (auto s = debil.lock()) s->saludarAlVisor();
    });
    // Already open: the short greeting, without the pointer reset or the
    // watchers' state (they have only just started).
    if (control->abierto() && !saludado_.exchange(true)) {
      enviarPantalla();
      enviar(Mensaje::CapacidadesDelAnfitrion{recibeMicrofono() ? capacidadesConMicrofono : capacidades});
      enviar(Mensaje::MasCapacidadesDelAnfitrion{masCapacidades});
      enviar(Mensaje::DireccionesFisicas{Direcciones::direccionesMAC()});
    }
    agregarTarea(pl::Tarea::iniciar([debil, c = control, fin] { return escucharControl(debil, c, fin); }));
  }

  agregarTarea(pl::Tarea::iniciar([debil] { return vigilarPantallas(debil); }));
  // The loop takes eventos by reference, so the connection has to outlive it; the closure's c
  // holds a share of it.
  agregarTarea(pl::Tarea::iniciar([debil, c = conexion, fin] { return escucharConexion(debil, c->eventos, fin); }));
  agregarTarea(pl::Tarea::iniciar([debil, fin] { return latir(debil, fin); }));
  agregarTarea(pl::Tarea::iniciar([c = conexion, inicio, fin] { return esperarConexion(c, inicio, fin); }));

  {
    // The check, the flag and the request share one hold of the lock, so a close cannot slip in
    // between and leave a capture asked for after it. pedirCaptura is therefore called with
    // candado held, as in vigilarPantallas.
    std::lock_guard bloqueo(candado);
    if (cerrada) co_return false;
    conectada_ = true;
    pedirCaptura();
  }
  co_return true;
}

// Takes candado itself, so call it without the lock. The answer can be out of date at once; where
// a step must not follow a close, cerrada is tested under the same lock as the step.
bool SesionDelAnfitrion::cerradaAhora() const {
  std::lock_guard bloqueo(candado);
  return cerrada;
}

// A task added before cerrada is set is in the list that cerrar copies and cancels afterwards; one
// that comes later is cancelled here. Either way no loop outlives the close uncancelled.
void SesionDelAnfitrion::agregarTarea(pl::Tarea tarea) {
  {
    std::lock_guard bloqueo(candado);
    if (!cerrada) {
      tareas.push_back(tarea);
      return;
    }
  }
  // Closing has already cancelled the list: this one goes at once.
  tarea.cancelar();
}

// Works without the session, so a loop can still report after the session is gone. Later reasons
// are dropped without being logged, and an empty alTerminar is accepted.
void SesionDelAnfitrion::terminarUnaVez(UnaVez& unaVez, const std::function<void()>& alTerminar,
                                        const std::string& motivo) {
  if (!unaVez.primeraVez()) return;
  RegistroNucleo::diario().info("La sesión terminó: " + motivo);
  if (alTerminar) alTerminar();
}

// Must run on the main thread. The watchers start before they are stored in the session, and their
// callbacks hold it weakly, since a strong pointer would make session and watchers keep each other
// alive.
void SesionDelAnfitrion::crearVigias() {
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  auto enviarDebil = [debil](const Mensaje& m) {
    if (auto s = debil.lock()) s->enviar(m);
  };
  auto nuevaDespierta = std::make_shared<Despierta>();
  auto nuevasVigias = std::make_shared<Vigias>(
      enviarDebil,
      [debil](std::vector<std::filesystem::path> urls) {
        if (auto s = debil.lock()) s->transferencias->ofrecer(urls);
      },
      [debil]() -> std::optional<std::size_t> {
        auto s = debil.lock();
        if (!s || !s->control) return std::nullopt;
        return s->control->maximoDeMensaje();
      });
  nuevasVigias->iniciar();
  auto puntero = std::make_shared<VigiaDelPuntero>(enviarDebil, [debil]() -> std::optional<VigiaDelPuntero::Pantalla> {
    auto s = debil.lock();
    if (!s) return std::nullopt;
    auto formato = s->formatoActivo();
    if (!formato) return std::nullopt;
    // Captured pixels per unit of the frame's width: 2560 pixels over a frame 1280 wide give 2.0,
    // and 1920 over 1280 give 1.5. A frame without width falls back to the format's own scale
    // instead of dividing by zero.
    const double factor =
        formato->marco.ancho > 0 ? static_cast<double>(formato->ancho) / formato->marco.ancho : formato->escala;
    return VigiaDelPuntero::Pantalla{formato->marco, factor};
  });
  puntero->iniciar();
  {
    // Checking and storing under one lock means that cerrar either finds these three and takes
    // them, or has set cerrada in time for them to be stopped here.
    std::lock_guard bloqueo(candado);
    if (!cerrada) {
      despierta = std::move(nuevaDespierta);
      vigias = std::move(nuevasVigias);
      vigiaDelPuntero = std::move(puntero);
      return;
    }
  }
  // Closed while this waited for the main thread: the teardown has already
  // taken what there was, so these stop here (and the assertion goes).
  nuevasVigias->detener();
  puntero->detener();
}

// --- The greeting and what goes to the viewer -----------------------------------

void SesionDelAnfitrion::enviar(const Mensaje& mensaje) const {
  // Without a control channel the message is dropped silently.
  if (const auto& c = control) c->enviar(mensaje);
}

void SesionDelAnfitrion::saludarAlVisor() {
  // The exchange reads and sets the flag in one step, so this and the short greeting in conectar
  // cannot both go out.
  if (saludado_.exchange(true)) return;
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  enviarPantalla();
  enviar(Mensaje::CapacidadesDelAnfitrion{recibeMicrofono() ? capacidadesConMicrofono : capacidades});
  enviar(Mensaje::DireccionesFisicas{Direcciones::direccionesMAC()});
  // post only queues the work, so the messages here do not wait for the main thread. If the
  // session is gone by then, nothing happens.
  asio::post(pl::hiloPrincipal(), [debil] {
    if (auto s = debil.lock()) s->reiniciarPuntero();
  });
  enviar(Mensaje::MasCapacidadesDelAnfitrion{masCapacidades});
  asio::post(pl::hiloPrincipal(), [debil] {
    if (auto s = debil.lock()) s->reenviarEstado();
  });
}

// Sends nothing while there is no capture. The format is copied under the lock and the message
// goes out after it is released.
void SesionDelAnfitrion::enviarPantalla() {
  std::optional<CapturaDePantalla::Formato> formato;
  {
    std::lock_guard bloqueo(candado);
    if (captura) formato = captura->formatoActual();
  }
  if (!formato) return;
  enviar(Mensaje::Pantalla{static_cast<std::uint32_t>(formato->ancho), static_cast<std::uint32_t>(formato->alto)});
}

// The copied pointer keeps the watcher alive for the call even if cerrar takes it out of the
// session meanwhile.
void SesionDelAnfitrion::reiniciarPuntero() {
  std::shared_ptr<VigiaDelPuntero> puntero;
  {
    std::lock_guard bloqueo(candado);
    puntero = vigiaDelPuntero;
  }
  if (puntero) puntero->olvidarLoEnviado();
}

// The watchers are called outside the lock, so whatever they do in turn does not run with candado
// held. Those not present are skipped.
void SesionDelAnfitrion::reenviarEstado() {
  std::shared_ptr<VigiaDeApps> apps;
  std::shared_ptr<VigiaDelFoco> foco;
  std::shared_ptr<VigiaDelTeclado> teclado;
  {
    std::lock_guard bloqueo(candado);
    apps = vigiaDeApps;
    foco = vigiaDelFoco;
    teclado = vigiaDelTeclado;
  }
  if (apps) apps->reenviarAppAlFrente();
  if (foco) foco->reenviar();
  if (teclado) teclado->enviarDistribucion();
}

std::optional<CapturaDePantalla::Formato> SesionDelAnfitrion::formatoActivo() {
  std::uint8_t pantalla;
  std::optional<CapturaDePantalla::Formato> formato;
  {
    std::lock_guard bloqueo(candado);
    pantalla = activa;
    if (captura) formato = captura->formatoActual();
  }
  // Zero is the session's own capture and n is extras[n - 1]. With two extras, 2 picks extras[1],
  // while 3 is out of range and keeps the main format, as does an extra without a capture. The
  // extra's lock is taken only after candado is released.
  if (pantalla >= 1 && pantalla <= extras.size()) {
    const auto& extra = extras[pantalla - 1];
    std::lock_guard bloqueo(extra->candado);
    if (extra->captura) formato = extra->captura->formatoActual();
  }
  return formato;
}

// --- The loops ------------------------------------------------------------------

pl::Asincrono<void> SesionDelAnfitrion::escucharControl(std::weak_ptr<SesionDelAnfitrion> sesion,
                                                        std::shared_ptr<CanalDeControl> control, Terminar terminar) {
  for (;;) {
    auto mensaje = co_await control->mensajes.siguiente();
    if (!mensaje) break;
    auto s = sesion.lock();
    // With the session gone, messages are still drained until the channel's flow ends.
    if (!s) continue;
    {
      std::lock_guard bloqueo(s->candado);
      // Any control message counts as a sign of life for latir, but only a real heartbeat turns on
      // the check against the deadline.
      s->ultimoDelVisor = pl::Reloj::ahora();
      if (mensaje->como<Mensaje::Latido>()) s->visorConLatido = true;
    }
    s->recibir(*mensaje);
  }
  // A cancelled loop was stopped by cerrar and has nothing to report; otherwise the end of the
  // channel is the end of the session.
  if (!pl::cancelada()) terminar(motivoCanalCerrado);
}

pl::Asincrono<void> SesionDelAnfitrion::vigilarPantallas(std::weak_ptr<SesionDelAnfitrion> sesion) {
  auto [avisos, entrada] = pl::Flujo<bool>::crear();
  auto& centro = pl::CentroDeNotificaciones::predeterminado();
  // The observer only drops a mark into the flow; the comparison and the new capture happen in the
  // loop below.
  const auto observador = centro.agregarObservador(std::string(pl::cambioDeParametrosDePantalla), std::nullopt,
                                                   [entrada](const pl::Notificacion&) { entrada.entregar(true); });
  while (co_await avisos.siguiente()) {
    auto s = sesion.lock();
    if (!s) continue;
    std::shared_ptr<CapturaDePantalla> c;
    {
      std::lock_guard bloqueo(s->candado);
      c = s->captura;
    }
    if (!c) continue;
    const auto id = c->ajustes.pantallaID.value_or(pl::Pantallas::principal());
    const auto formato = c->formatoActual();
    // At scale 2, a frame 1440 wide expects a mode of 2880 pixels; if the mode now has 3840, a new
    // capture is requested. The same goes when no mode can be read.
    const auto modo = pl::Pantallas::modoActual(id);
    // The same place and the same pixel width: the change was elsewhere.
    if (modo && pl::Pantallas::limites(id) == formato.marco &&
        static_cast<double>(modo->anchoEnPixeles) == formato.escala * formato.marco.ancho)
      continue;
    std::lock_guard bloqueo(s->candado);
    s->pedirCaptura();
  }
  // Without this the center would go on calling the closure after the loop has ended.
  centro.quitarObservador(observador);
}

pl::Asincrono<void> SesionDelAnfitrion::escucharConexion(std::weak_ptr<SesionDelAnfitrion> sesion,
                                                         pl::Flujo<ConexionWebRTC::Evento>& eventos,
                                                         Terminar terminar) {
  // One grace period at a time: a repeated kDisconnected does not restart it, and kConnected
  // cancels and clears it so that the next drop gets a full one. kFailed and kClosed get none.
  pl::Tarea gracia;
  for (;;) {
    auto evento = co_await eventos.siguiente();
    if (!evento) break;
    if (const auto* e = std::get_if<ConexionWebRTC::Estado>(&*evento)) {
      RegistroNucleo::diario().info("Estado de la conexión: " + std::to_string(static_cast<int>(e->estado)));
      if (e->estado == Estado::kConnected) {
        if (gracia.valida()) gracia.cancelar();
        gracia = {};
      } else if (e->estado == Estado::kDisconnected) {
        if (!gracia.valida()) gracia = pl::Tarea::iniciar([terminar] { return esperarReconexion(terminar); });
      } else if (e->estado == Estado::kFailed || e->estado == Estado::kClosed) {
        break;
      }
    } else if (const auto* c = std::get_if<ConexionWebRTC::CanalDeEntrada>(&*evento)) {
      // It ends with its channel.
      pl::Tarea::iniciar([sesion, canal = c->canal] { return escucharEntrada(sesion, canal); });
    }
  }
  // Whatever ended the loop, also a close of the session, is its end; the
  // once-only reporter keeps a second report away.
  terminar(motivoConexionCaida);
  // The grace task is not in tareas, so cerrar does not cancel it; the loop has to do it on its
  // way out.
  if (gracia.valida()) gracia.cancelar();
}

// Unlike escucharControl, this neither refreshes ultimoDelVisor nor ends the session when its
// channel closes.
pl::Asincrono<void> SesionDelAnfitrion::escucharEntrada(std::weak_ptr<SesionDelAnfitrion> sesion,
                                                        std::shared_ptr<CanalDeControl> canal) {
  for (;;) {
    auto mensaje = co_await canal->mensajes.siguiente();
    if (!mensaje) break;
    if (auto s = sesion.lock()) s->recibir(*mensaje);
  }
}

pl::Asincrono<void> SesionDelAnfitrion::esperarReconexion(Terminar terminar) {
  co_await pl::dormir(ConexionWebRTC::plazoSinConexion);
  // A connection that came back has cancelled this task; without the check it would still be
  // reported as lost.
  if (pl::cancelada()) co_return;
  terminar(motivoSinReconexion());
}

pl::Asincrono<void> SesionDelAnfitrion::latir(std::weak_ptr<SesionDelAnfitrion> sesion, Terminar terminar) {
  if (pl::cancelada()) co_return;
  for (;;) {
    co_await pl::dormir(ConexionWebRTC::intervaloDelLatido);
    // The strong pointer lasts one turn and is released before the next sleep, so this loop does
    // not keep the session alive between heartbeats.
    auto s = sesion.lock();
    if (!s || pl::cancelada()) co_return;
    if (const auto& c = s->control; c && c->abierto()) c->enviar(Mensaje::Latido{});
    bool conLatido;
    pl::Instante ultimo;
    {
      std::lock_guard bloqueo(s->candado);
      conLatido = s->visorConLatido;
      ultimo = s->ultimoDelVisor;
    }
    // Only a viewer that has sent a heartbeat is held to them.
    if (conLatido && pl::Reloj::ahora() - ultimo > ConexionWebRTC::plazoDelLatido) {
      terminar(motivoSinLatido());
      co_return;
    }
  }
}

pl::Asincrono<void> SesionDelAnfitrion::esperarConexion(std::shared_ptr<ConexionWebRTC> conexion,
                                                        pl::Instante inicio, Terminar terminar) {
  co_await pl::dormirHasta(inicio + ConexionWebRTC::plazoParaConectar);
  if (pl::cancelada()) co_return;
  const auto& pc = conexion->conexion();
  // The states are ordered, and only kNew and kConnecting come before kConnected. A connection
  // that was up and has since dropped or failed is left to escucharConexion.
  if (pc && pc->peer_connection_state() < Estado::kConnected) terminar(motivoSinConectar());
}

}  // namespace zv
