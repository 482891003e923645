// Closing a session: everything it started stops, in order, and the work
// that needs the main thread goes there.

#include "Anfitrion/Sesion/BloqueoLocal.h"
#include "Anfitrion/Sesion/Despierta.h"
#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Anfitrion/Sesion/MonitoresDeLaSesion.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Anfitrion/Vigias/VigiaDeApps.h"
#include "Anfitrion/Vigias/VigiaDelFoco.h"
#include "Anfitrion/Vigias/VigiaDelPuntero.h"
#include "Anfitrion/Vigias/VigiaDelTeclado.h"
#include "Anfitrion/Vigias/Vigias.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/FuenteDeEventos.h"
#include "Plataforma/Eventos/PublicacionDeEventos.h"

namespace zv {

namespace pl = plataforma;

namespace {

// The system's Lock Screen shortcut: Control-Command-Q.
constexpr pl::CodigoDeTecla teclaQ = 12;
constexpr std::uint64_t controlYComando = pl::banderasDeEvento::control | pl::banderasDeEvento::comando;

}  // namespace

void SesionDelAnfitrion::cerrar() {
  {
    std::lock_guard bloqueo(candado);
    // A replaced or restarted session is closed again when its end is
    // reported; that second close must not touch what the next session uses.
    if (cerrada) return;
    cerrada = true;
  }
  RegistroNucleo::diario().info("Cerrando la sesión");
  transferencias->cerrar();

  std::vector<pl::Tarea> lazos;
  pl::Tarea recapturaEnCurso;
  std::shared_ptr<InyectorDeEntrada> inyectorActual;
  {
    std::lock_guard bloqueo(candado);
    lazos = tareas;
    recapturaEnCurso = recaptura;
    inyectorActual = inyector;
  }
  for (const auto& t : lazos) t.cancelar();
  if (recapturaEnCurso.valida()) recapturaEnCurso.cancelar();
  // A request still in its pause finds the session closed and does nothing.
  for (const auto& extra : extras) {
    std::lock_guard bloqueo(extra->candado);
    if (extra->cambio.valida()) extra->cambio.cancelar();
  }
  // Every held key and button goes up, and nothing is pressed afterwards.
  if (inyectorActual) inyectorActual->retirar();
  if (control) control->cerrar();
  conexion->cerrar();

  std::shared_ptr<VigiaDeApps> apps;
  std::shared_ptr<VigiaDelFoco> foco;
  std::shared_ptr<VigiaDelTeclado> teclado;
  {
    std::lock_guard bloqueo(candado);
    apps = std::exchange(vigiaDeApps, nullptr);
    foco = std::exchange(vigiaDelFoco, nullptr);
    teclado = std::exchange(vigiaDelTeclado, nullptr);
  }
  if (foco) foco->detener();

  std::shared_ptr<CapturaDePantalla> capturaActual;
  std::shared_ptr<Vigias> portapapeles;
  std::shared_ptr<VigiaDelPuntero> puntero;
  std::shared_ptr<Despierta> asercion;
  {
    std::lock_guard bloqueo(candado);
    capturaActual = std::exchange(captura, nullptr);
    portapapeles = std::exchange(vigias, nullptr);
    puntero = std::exchange(vigiaDelPuntero, nullptr);
    asercion = std::exchange(despierta, nullptr);
  }
  asercion.reset();  // the Mac may sleep again

  auto desmontaje = pl::Tarea::iniciar(
      pl::hiloPrincipal(), [s = shared_from_this(), portapapeles, puntero, apps, teclado] {
        return desmontar(s, portapapeles, puntero, apps, teclado);
      });
  if (capturaActual) {
    pl::Tarea::iniciar([capturaActual]() -> pl::Asincrono<void> {
      try {
        co_await capturaActual->detener();
      } catch (...) {
        // A capture that does not stop goes with its last owner.
      }
    });
  }
  for (const auto& extra : extras) {
    pl::Tarea::iniciar([extra, desmontaje]() -> pl::Asincrono<void> {
      co_await extra->ponerCaptura(nullptr);
      // The teardown decides first whether this screen's display is kept.
      try {
        co_await desmontaje.esperar();
      } catch (...) {
      }
      co_await pl::alPrincipal();
      extra->pantallaVirtual.reset();
    });
  }
}

pl::Asincrono<void> SesionDelAnfitrion::desmontar(std::shared_ptr<SesionDelAnfitrion> s,
                                                  std::shared_ptr<Vigias> portapapeles,
                                                  std::shared_ptr<VigiaDelPuntero> puntero,
                                                  std::shared_ptr<VigiaDeApps> apps,
                                                  std::shared_ptr<VigiaDelTeclado> teclado) {
  if (portapapeles) portapapeles->detener();
  if (puntero) puntero->detener();
  if (apps) apps->detener();
  if (teclado) teclado->detener();

  // A private session leaves the Mac locked, and it is locked while the
  // curtain and the input lock still stand: never visible or usable
  // unlocked in between.
  if (s->bloqueoLocal) co_await bloquearLaMac();
  s->bloqueoLocal.reset();
  s->cortina.reset();

  // A session that never got as far as capturing has no displays of its
  // own, and whatever the process-wide display state is belongs to others.
  if (s->conectada()) {
    MonitoresDeLaSesion::restaurar(s);
    std::uint8_t bits;
    {
      std::lock_guard bloqueo(s->candado);
      bits = s->ajustesDePantalla.bits;
    }
    std::vector<std::shared_ptr<PantallaVirtual>> guardadas;
    if (bits & BitDeAjustesDePantalla::conservarPantallas) {
      if (s->pantallaVirtual) guardadas.push_back(s->pantallaVirtual);
      for (const auto& extra : s->extras)
        if (extra->pantallaVirtual) guardadas.push_back(std::exchange(extra->pantallaVirtual, nullptr));
    }
    PantallaVirtual::libres() = std::move(guardadas);
  }
  s->pantallaVirtual.reset();
  s->pantallaAnterior.reset();
}

pl::Asincrono<void> SesionDelAnfitrion::bloquearLaMac() {
  const auto fuente = pl::FuenteDeEventos::crear(pl::EstadoDeFuente::sistemaHID);
  for (const bool abajo : {true, false}) {
    auto evento = pl::Evento::crearDeTeclado(fuente.get(), teclaQ, abajo);
    if (!evento) continue;
    evento->fijarBanderas(controlYComando);
    pl::publicarEvento(pl::UbicacionDeTap::hid, *evento);
  }
  // The lock screen takes a moment to come up.
  co_await pl::dormir(esperaDelBloqueo);
}

}  // namespace zv
