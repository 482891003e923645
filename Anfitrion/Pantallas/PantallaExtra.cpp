#include "Anfitrion/Pantallas/PantallaExtra.h"

#include <algorithm>
#include <string>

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

PantallaExtra::PantallaExtra(Privado, std::uint8_t i, rtc::scoped_refptr<FuenteDePantalla> f,
                             rtc::scoped_refptr<webrtc::VideoTrackInterface> p)
    : indice(i),
      fuente(std::move(f)),
      capturador(std::make_shared<CapturadorDePantalla>(fuente)),
      pista(std::move(p)) {}

void PantallaExtra::pedir(std::optional<Pedida> nueva, Aplicar aplicar) {
  pedida = std::move(nueva);
  const std::int64_t n = ++peticiones;
  pl::Tarea anterior = cambio;
  std::weak_ptr<PantallaExtra> debil = weak_from_this();
  // The previous task is not cancelled: it still pauses, finds a newer
  // request and ends.
  cambio = pl::Tarea::iniciar(
      [debil, anterior, n, aplicar = std::move(aplicar)] { return esperarYAplicar(debil, anterior, n, aplicar); });
}

pl::Asincrono<void> PantallaExtra::esperarYAplicar(std::weak_ptr<PantallaExtra> debil, pl::Tarea anterior,
                                                   std::int64_t n, Aplicar aplicar) {
  if (anterior.valida()) {
    try {
      co_await anterior.esperar();
    } catch (...) {
      // What the previous request did is not this one's business.
    }
  }
  co_await pl::dormir(pausa);  // an early end is as good as the whole pause
  auto yo = debil.lock();
  if (!yo) co_return;
  std::optional<Pedida> copia;
  bool vigente;
  {
    std::lock_guard bloqueo(yo->candado);
    vigente = yo->peticiones == n;
    if (vigente) copia = yo->pedida;
  }
  if (!vigente || !aplicar) co_return;
  co_await aplicar(yo, std::move(copia));
}

pl::Asincrono<Resultado> PantallaExtra::asegurarVirtual(pl::Tamano pixeles, std::int64_t factor, std::int64_t cuadros,
                                                        std::int64_t escala) {
  auto yo = shared_from_this();
  const auto anterior = pl::ejecutorActual();
  co_await pl::alPrincipal();
  Resultado r = co_await asegurarEnPrincipal(pixeles, factor, cuadros, escala);
  co_await pl::cambiarA(anterior);
  co_return r;
}

pl::Asincrono<Resultado> PantallaExtra::asegurarEnPrincipal(pl::Tamano pixeles, std::int64_t factor,
                                                            std::int64_t cuadros, std::int64_t escala) {
  const std::int64_t e = PantallaVirtual::escalaQueCabe(escala, factor > 1, pixeles);
  auto enLinea = [this](std::shared_ptr<PantallaVirtual> v, bool nueva) -> pl::Asincrono<Resultado> {
    pantallaVirtual = v;  // held while it comes online
    const bool lista = co_await v->esperarEnLinea();
    if (!lista) {
      if (pantallaVirtual == v) pantallaVirtual.reset();
      co_return std::nullopt;
    }
    if (nueva) v->ponerALaDerecha();
    co_return std::make_pair(v->id(), v->cuadrosPorSegundo());
  };

  if (auto actual = pantallaVirtual) {
    const int r = actual->cambiarModo(factor, cuadros, e, pixeles);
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
