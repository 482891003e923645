/*
 * Runs the changing parts of one extra screen: its debounced requests, its virtual display and its
 * capture. A request is stored with a rising number, and a single task sleeps, checks under the
 * lock whether that number is still the newest, and applies the request with the lock released.
 * The virtual display is handled on the main thread, whichever executor the caller came from.
 * Replacing the capture swaps the pointer under the lock and stops the old one outside it.
 */
#include "Anfitrion/Pantallas/PantallaExtra.h"

#include <algorithm>
#include <exception>
#include <string>

#include "Nucleo/Protocolo/Diario.h"

namespace zv {

namespace pl = plataforma;
using Resultado = std::optional<std::pair<pl::IdDePantalla, std::int64_t>>;

std::shared_ptr<PantallaExtra> PantallaExtra::crear(
    std::uint8_t indice, const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& fabrica) {
  auto fuente = FuenteDePantalla::crear();
  // The number is computed as a full integer: index 255 names track 256.
  auto pista = fabrica->CreateVideoTrack("pantalla-" + std::to_string(static_cast<int>(indice) + 1), fuente.get());
  return std::make_shared<PantallaExtra>(Privado{}, indice, std::move(fuente), std::move(pista));
}

// The capturer is built from the member `fuente`, as the parameter `f` has been moved from by
// then; this relies on `fuente` being declared before `capturador`.
PantallaExtra::PantallaExtra(Privado, std::uint8_t i, rtc::scoped_refptr<FuenteDePantalla> f,
                             rtc::scoped_refptr<webrtc::VideoTrackInterface> p)
    : indice(i),
      fuente(std::move(f)),
      capturador(std::make_shared<CapturadorDePantalla>(fuente)),
      pista(std::move(p)) {}

void PantallaExtra::pedir(std::optional<Pedida> nueva, Aplicar aplicar) {
  pedida = std::move(nueva);
  const std::int64_t n = ++peticiones;
  ultimaPeticion = pl::Reloj::ahora();
  aplicar_ = std::move(aplicar);
  // One task serves every request: a request a newer one replaced costs
  // nothing and waits for nothing.
  if (cambiando) return;
  // From here until atender() clears the flag under the lock, further calls only replace the
  // stored request and raise the counter.
  cambiando = true;
  const pl::Instante hasta = std::max(ultimaPeticion, finDelCambio) + pausa;
  // A weak reference, so that a task waiting out its pause does not keep the screen alive.
  std::weak_ptr<PantallaExtra> debil = weak_from_this();
  cambio = pl::Tarea::iniciar([debil, n, hasta] { return atender(debil, n, hasta); });
}

pl::Asincrono<void> PantallaExtra::atender(std::weak_ptr<PantallaExtra> debil, std::int64_t n, pl::Instante hasta) {
  for (;;) {
    co_await pl::dormirHasta(hasta);
    // The strong reference lasts for one round and is released before the next sleep.
    auto yo = debil.lock();
    if (!yo) co_return;
    std::optional<Pedida> copia;
    Aplicar aplicar;
    {
      std::lock_guard bloqueo(yo->candado);
      // Cancelled: whoever owns the screen stops its requests.
      if (pl::cancelada()) {
        // Cleared under the lock, so the next pedir() starts a new task.
        yo->cambiando = false;
        co_return;
      }
      // With request 1 at 0 s and request 2 at 0.2 s, the wake-up at 0.3 s finds the counter at 2
      // instead of 1, takes over that number and sleeps until 0.5 s, when request 2 is applied.
      const bool vigente = yo->peticiones == n;
      n = yo->peticiones;
      hasta = std::max(yo->ultimaPeticion, yo->finDelCambio) + pausa;
      if (!vigente) continue;  // a newer one: its own pause first
      // Copied out so that the apply step runs without `candado`: it may suspend for long, and
      // pedir() needs the lock meanwhile.
      copia = yo->pedida;
      aplicar = yo->aplicar_;
    }
    if (aplicar) {
      // A request that fails leaves the screen as it was; the ones after it
      // are served as usual.
      std::optional<std::string> fallo;
      try {
        co_await aplicar(yo, std::move(copia));
      } catch (const std::exception& e) {
        fallo = e.what();
      } catch (...) {
        fallo = "fallo desconocido";
      }
      if (fallo)
        RegistroNucleo::diario().error("No se pudo aplicar el pedido de la pantalla extra " +
                                       std::to_string(yo->indice) + ": " + *fallo);
    }
    std::lock_guard bloqueo(yo->candado);
    yo->finDelCambio = pl::Reloj::ahora();
    // Checked under the same lock as pedir(), so no request is left
    // without a task.
    if (yo->peticiones == n || pl::cancelada()) {
      yo->cambiando = false;
      co_return;
    }
    n = yo->peticiones;
    // The later of the two instants counts: a request made at 1.0 s during an application that
    // ends at 2.0 s is due at 2.3 s.
    hasta = std::max(yo->ultimaPeticion, yo->finDelCambio) + pausa;
  }
}

pl::Asincrono<Resultado> PantallaExtra::asegurarVirtual(pl::Tamano pixeles, std::int64_t factor, std::int64_t cuadros,
                                                        std::int64_t escala) {
  auto yo = shared_from_this();
  // Remembered so that the caller continues on its own executor rather than on the main thread.
  const auto anterior = pl::ejecutorActual();
  co_await pl::alPrincipal();
  Resultado r = co_await asegurarEnPrincipal(pixeles, factor, cuadros, escala);
  co_await pl::cambiarA(anterior);
  co_return r;
}

pl::Asincrono<Resultado> PantallaExtra::asegurarEnPrincipal(pl::Tamano pixeles, std::int64_t factor,
                                                            std::int64_t cuadros, std::int64_t escala) {
  const std::int64_t e = PantallaVirtual::escalaQueCabe(escala, factor > 1, pixeles);
  // A coroutine lambda reaches its captures through the lambda object, so its result has to be
  // awaited while `enLinea` exists, as each use below does.
  auto enLinea = [this](std::shared_ptr<PantallaVirtual> v, bool nueva) -> pl::Asincrono<Resultado> {
    pantallaVirtual = v;  // held while it comes online
    const bool lista = co_await v->esperarEnLinea();
    if (!lista) {
      // Another call may have stored a different display during the wait; only the one that failed
      // is cleared.
      if (pantallaVirtual == v) pantallaVirtual.reset();
      co_return std::nullopt;
    }
    if (nueva) v->ponerALaDerecha();
    co_return std::make_pair(v->id(), v->cuadrosPorSegundo());
  };

  if (auto actual = pantallaVirtual) {
    const int r = actual->cambiarModo(factor, cuadros, e, pixeles);
    // Any result other than 0 or 1 gives up this display; its reference is dropped before the pool
    // is asked and, failing that, a new one is created.
    if (r == 0 || r == 1) co_return co_await enLinea(actual, false);
  }
  pantallaVirtual.reset();

  if (auto tomada = PantallaVirtual::tomarDeLibres(factor, cuadros, e, pixeles))
    co_return co_await enLinea(std::move(tomada), false);

  auto nueva = PantallaVirtual::crear(factor, cuadros, e, pixeles);
  if (!nueva) co_return std::nullopt;
  co_return co_await enLinea(std::move(nueva), true);
}

pl::Asincrono<void> PantallaExtra::ponerCaptura(std::shared_ptr<CapturaDePantalla> nueva) {
  std::shared_ptr<CapturaDePantalla> vieja;
  {
    // The lock's block ends before the co_await, because a std::mutex must be unlocked by the
    // thread that locked it and a coroutine may resume on another.
    std::lock_guard bloqueo(candado);
    vieja = std::exchange(captura, std::move(nueva));
  }
  if (!vieja) co_return;
  try {
    co_await vieja->detener();
  } catch (...) {
    // The old stream is over either way.
  }
}

}  // namespace zv
