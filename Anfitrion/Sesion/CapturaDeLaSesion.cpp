// The session's main screen: capture requests, the capture's configuration
// and its frames on their way to the video source.

#include <algorithm>

#include <asio/post.hpp>

#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Anfitrion/Sesion/MonitoresDeLaSesion.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Nucleo/Protocolo/Diario.h"

namespace zv {

namespace pl = plataforma;

namespace {

constexpr std::chrono::milliseconds pausaDeRecaptura{100};
constexpr std::chrono::seconds pausaTrasFallo{1};
constexpr int intentosDeRecaptura = 3;
constexpr std::int64_t cuadrosSinPedido = 60;
constexpr std::size_t detencionesQueTerminan = 4;
constexpr int tasaMaximaEnBits = 100'000'000;

}  // namespace

void SesionDelAnfitrion::pedirCaptura() {
  const std::int64_t numero = ++peticiones;
  ultimaPeticion = pl::Reloj::ahora();
  // One task serves every request: a request a newer one replaced costs
  // nothing and waits for nothing.
  if (recapturando) return;
  recapturando = true;
  const pl::Instante hasta = std::max(ultimaPeticion, finDeLaRecaptura) + pausaDeRecaptura;
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  recaptura = pl::Tarea::iniciar([debil, numero, hasta] { return recapturar(debil, numero, hasta); });
}

pl::Asincrono<void> SesionDelAnfitrion::recapturar(std::weak_ptr<SesionDelAnfitrion> sesion, std::int64_t numero,
                                                   pl::Instante hasta) {
  for (;;) {
    co_await pl::dormirHasta(hasta);  // a cancelled pause goes on to the checks
    bool aplicado = false;
    for (int intento = 1;; ++intento) {
      std::optional<std::string> fallo;
      {
        auto s = sesion.lock();
        if (!s) co_return;
        {
          std::lock_guard bloqueo(s->candado);
          if (s->cerrada) {
            s->recapturando = false;
            co_return;
          }
          if (s->peticiones != numero) break;  // a newer request: its own pause first
        }
        bool avisar = false;
        try {
          avisar = co_await s->aplicarPedidos();
        } catch (const std::exception& e) {
          fallo = e.what();
        }
        if (!fallo) {
          if (avisar) s->enviarPantalla();
          aplicado = true;
          break;
        }
      }
      RegistroNucleo::diario().error("No se pudo volver a capturar (intento " + std::to_string(intento) +
                                     "): " + *fallo);
      co_await pl::dormir(pausaTrasFallo);
      if (intento == intentosDeRecaptura) {
        auto s = sesion.lock();
        if (!s) co_return;
        Terminar terminar;
        {
          std::lock_guard bloqueo(s->candado);
          terminar = s->terminar;
          s->recapturando = false;
        }
        if (terminar) terminar("no se pudo volver a capturar la pantalla");
        co_return;
      }
    }
    auto s = sesion.lock();
    if (!s) co_return;
    std::lock_guard bloqueo(s->candado);
    if (aplicado) s->finDeLaRecaptura = pl::Reloj::ahora();
    // Done when nothing newer came meanwhile; checked under the same lock
    // as pedirCaptura(), so no request is left without a task.
    if (s->peticiones == numero) {
      s->recapturando = false;
      co_return;
    }
    // The newest, once it is 0.1 s old and 0.1 s after the last one applied.
    numero = s->peticiones;
    hasta = std::max(s->ultimaPeticion, s->finDeLaRecaptura) + pausaDeRecaptura;
  }
}

pl::Asincrono<bool> SesionDelAnfitrion::aplicarPedidos() {
  std::optional<pl::Tamano> caja;
  std::optional<PedidoDePantalla> pedido;
  bool conDiezBits;
  std::int64_t tope;
  bool conVirtual;
  bool retina;
  std::vector<std::uint32_t> excluir;
  std::shared_ptr<CapturaDePantalla> actual;
  {
    std::lock_guard bloqueo(candado);
    caja = tamanoPedido;
    pedido = pedidoPrincipal;
    conDiezBits = diezBits;
    tope = preferencias.cuadrosMaximos;
    conVirtual = preferencias.pantallaVirtual;
    retina = preferencias.retina;
    excluir = ventanasDeLaCortina;
    actual = captura;
  }
  std::int64_t pedidos = cuadrosSinPedido;
  std::optional<PedidoVirtual> pedidoVirtual;
  if (pedido) {
    const auto resuelta = pedido->pantalla(retina);
    const pl::Tamano pixeles{static_cast<double>(resuelta.ancho), static_cast<double>(resuelta.alto)};
    pedidos = pedido->cuadrosPorSegundo;
    pedidoVirtual = PedidoVirtual{pixeles, resuelta.escala, pedidos};
    if (!caja) caja = pixeles;
  }
  // A rate of 0 would stop the source and the sender altogether.
  auto limitar = [tope](std::int64_t r) { return std::max<std::int64_t>(1, tope != 0 && r >= tope ? tope : r); };

  // The Mac's main display, fitted into what the viewer shows.
  CapturaDePantalla::Ajustes ajustes;
  ajustes.cuadrosPorSegundo = limitar(pedidos);
  std::optional<PantallaPreparada> preparada;
  if (!conVirtual) {
    auto restaurar = [this] {
      if (pantallaVirtual) restaurarMonitoresAhora();
    };
    auto enPrincipal = pl::enPrincipal(restaurar);
    co_await enPrincipal;
  } else {
    auto preparacion = prepararPantallaVirtual(pedidoVirtual);
    preparada = co_await preparacion;
    if (preparada) {
      ajustes.pantallaID = preparada->id;
      ajustes.cuadrosPorSegundo = limitar(preparada->cuadros);
      caja.reset();
    }
  }
  ajustes.diezBits = conDiezBits;
  ajustes.excluir = std::move(excluir);
  ajustes.conSonido = pistaDeSonido != nullptr;

  std::optional<std::string> fallo;
  bool avisar = false;
  try {
    auto configuracion = configurarCaptura(ajustes, caja, ajustes.cuadrosPorSegundo, actual);
    avisar = co_await configuracion;
  } catch (const std::exception& e) {
    fallo = e.what();
  }
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  if (preparada) {
    const bool cerradaYa = cerradaAhora();
    const auto id = preparada->id;
    auto paso = [this, debil, id, cerradaYa, exito = !fallo] {
      if (cerradaYa) {
        // Closed meanwhile: the teardown may have run before this display
        // existed, so it goes here, and the monitors stay (or come back) on.
        MonitoresDeLaSesion::restaurar(debil);
        pantallaVirtual.reset();
        pantallaAnterior.reset();
      } else if (exito) {
        apagarOEspejarMonitores(id);
      }
    };
    auto enPrincipal = pl::enPrincipal(paso);
    co_await enPrincipal;
  }
  // A display this capture replaced is let go only now that the capture
  // has moved away from it.
  asio::post(pl::hiloPrincipal(), [debil] {
    if (auto s = debil.lock()) s->pantallaAnterior.reset();
  });
  if (preparada && preparada->reacomodo) {
    bool conReacomodo;
    {
      std::lock_guard bloqueo(candado);
      conReacomodo = visorConReacomodo;
    }
    if (conReacomodo) enviar(Mensaje::Reacomodando{0, false});
  }
  if (fallo) throw std::runtime_error(*fallo);
  co_return avisar;
}

pl::Asincrono<std::optional<SesionDelAnfitrion::PantallaPreparada>> SesionDelAnfitrion::prepararPantallaVirtual(
    std::optional<PedidoVirtual> pedido) {
  if (!pedido || cerradaAhora()) co_return std::nullopt;
  pl::Tamano pixeles = pedido->pixeles;
  std::int64_t factor = pedido->factor;
  std::int64_t escalaPedida;
  bool conReacomodo;
  {
    std::lock_guard bloqueo(candado);
    escalaPedida = ajustesDePantalla.escala;
    conReacomodo = visorConReacomodo;
  }
  if (pixeles.ancho == 0 && pixeles.alto == 0) {
    auto medir = [factor] { return MonitoresFisicos::tamanoDelPrincipal(factor > 1); };
    auto medicion = pl::enPrincipal(medir);
    const auto propio = co_await medicion;
    if (!propio) co_return std::nullopt;
    RegistroNucleo::diario().info("Igual a la Mac: " + std::to_string(static_cast<std::int64_t>(propio->ancho)) + "×" +
                                  std::to_string(static_cast<std::int64_t>(propio->alto)) + ", escala " +
                                  std::to_string(propio->escala));
    pixeles = {propio->ancho, propio->alto};
    factor = propio->escala;
  }
  const std::int64_t escala = PantallaVirtual::escalaQueCabe(escalaPedida, factor > 1, pixeles);
  const std::int64_t cuadros = pedido->cuadros;

  const auto volver = pl::ejecutorActual();
  co_await pl::alPrincipal();
  auto yo = shared_from_this();
  // The viewer hears of it unless the display stays exactly as it is.
  bool misma = false;
  if (pantallaVirtual && PantallaVirtual::tamanoPar(pixeles) == pantallaVirtual->pixeles() &&
      (factor > 1) == pantallaVirtual->retina() &&
      std::max<std::int64_t>(cuadros, PantallaVirtual::cuadrosMinimos) == pantallaVirtual->cuadrosPorSegundo())
    misma = std::clamp<std::int64_t>(escala, 100, 400) == pantallaVirtual->escalaDelEscritorio();
  if (!misma && conReacomodo) enviar(Mensaje::Reacomodando{0, true});
  auto sinPantalla = [&] {
    if (!misma && conReacomodo) enviar(Mensaje::Reacomodando{0, false});
    if (pantallaVirtual) restaurarMonitoresAhora();
  };

  std::optional<PantallaPreparada> preparada;
  if (auto v = obtenerPantallaVirtual(factor, cuadros, escala, pixeles)) {
    auto espera = v->esperarEnLinea();
    const bool enLinea = co_await espera;
    if (enLinea && !cerradaAhora())
      preparada = PantallaPreparada{v->id(), v->cuadrosPorSegundo(), !misma};
    else
      sinPantalla();
  } else {
    sinPantalla();
  }
  co_await pl::cambiarA(volver);
  co_return preparada;
}

std::shared_ptr<PantallaVirtual> SesionDelAnfitrion::obtenerPantallaVirtual(std::int64_t factor, std::int64_t cuadros,
                                                                             std::int64_t escala, pl::Tamano pixeles) {
  if (pantallaVirtual) {
    const int r = pantallaVirtual->cambiarModo(factor, cuadros, escala, pixeles);
    if (r == 0 || r == 1) return pantallaVirtual;
  }
  auto otra = PantallaVirtual::tomarDeLibres(factor, cuadros, escala, pixeles);
  if (!otra) {
    otra = PantallaVirtual::crear(factor, cuadros, escala, pixeles);
    if (!otra) return nullptr;
    otra->ponerALaDerecha();
  }
  // The capture still shows the old one until it has moved.
  pantallaAnterior = std::exchange(pantallaVirtual, otra);
  return otra;
}

void SesionDelAnfitrion::restaurarMonitoresAhora() {
  MonitoresDeLaSesion::restaurar(weak_from_this());
  // Dropped now, the display would stop the capture still running on it,
  // and that stop would count against the session.
  if (!pantallaAnterior)
    pantallaAnterior = std::exchange(pantallaVirtual, nullptr);
  else
    pantallaVirtual.reset();
}

pl::Asincrono<bool> SesionDelAnfitrion::configurarCaptura(CapturaDePantalla::Ajustes ajustes,
                                                          std::optional<pl::Tamano> tamano, std::int64_t cuadros,
                                                          std::shared_ptr<CapturaDePantalla> actual) {
  std::optional<CapturaDePantalla::Formato> anterior;
  if (actual) {
    anterior = actual->formatoActual();
    if (actual->ajustes == ajustes && !actual->detenidaPorMacOS()) {
      std::optional<std::string> fallo;
      std::optional<CapturaDePantalla::Formato> nuevo;
      try {
        auto antes = [this, cuadros](const CapturaDePantalla::Formato& f) { adaptarFuente(f, cuadros); };
        auto espera = actual->reconfigurar(tamano, std::move(antes));
        nuevo = co_await espera;
      } catch (const std::exception& e) {
        fallo = e.what();
      }
      if (!fallo) {
        if (!nuevo) co_return false;
        std::lock_guard bloqueo(candado);
        renovarInyector(*nuevo);
        co_return true;
      }
      RegistroNucleo::diario().error("No se pudo ajustar la captura; se crea otra: " + *fallo);
    }
    // A capture the session stopped is no longer its capture: should the
    // new one fail, the next attempt builds one instead of re-aiming this.
    {
      std::lock_guard bloqueo(candado);
      if (captura == actual) captura = nullptr;
    }
    try {
      co_await actual->detener();
    } catch (...) {
      // A capture that does not stop is dropped all the same.
    }
  }

  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  CapturaDePantalla::AlCapturar alCapturar = [debil, c = capturador](std::shared_ptr<pl::BuferDePixeles> pixeles,
                                                                     std::int64_t ns) {
    entregarCuadro(debil, *c, std::move(pixeles), ns);
  };
  CapturaDePantalla::AlDetenerse alDetenerse = [debil](const std::string& motivo) {
    if (auto s = debil.lock()) s->capturaDetenida(motivo);
  };
  auto creacion = CapturaDePantalla::crear(ajustes, tamano, std::move(alCapturar), std::move(alDetenerse));
  auto nueva = co_await creacion;
  adaptarFuente(nueva->formatoActual(), cuadros);
  auto inicio = nueva->iniciar();
  co_await inicio;

  // Closed meanwhile: the teardown has taken what there was, so this one
  // stops here.
  bool guardada;
  {
    std::lock_guard bloqueo(candado);
    guardada = !cerrada;
    if (guardada) {
      captura = nueva;
      renovarInyector(nueva->formatoActual());
    }
  }
  if (!guardada) {
    try {
      co_await nueva->detener();
    } catch (...) {
    }
    co_return false;
  }
  const auto formato = nueva->formatoActual();
  co_return !anterior || anterior->ancho != formato.ancho || anterior->alto != formato.alto;
}

void SesionDelAnfitrion::adaptarFuente(const CapturaDePantalla::Formato& formato, std::int64_t cuadros) {
  RegistroNucleo::diario().info("Fuente de video: " + std::to_string(formato.ancho) + "×" +
                                std::to_string(formato.alto) + " a " + std::to_string(cuadros) + " cps, escala " +
                                pl::textoDecimal(formato.escala) + ", marco " + formato.marco.texto());
  fuente->adaptarFormatoDeSalida(static_cast<int>(formato.ancho), static_cast<int>(formato.alto),
                                 static_cast<int>(std::max<std::int64_t>(1, cuadros)));
  ajustarCuadros(cuadros);
}

void SesionDelAnfitrion::ajustarCuadros(std::int64_t cuadros) {
  if (!emisor) return;
  auto parametros = emisor->GetParameters();
  for (auto& c : parametros.encodings) c.max_framerate = static_cast<double>(std::max<std::int64_t>(1, cuadros));
  emisor->SetParameters(parametros);
}

int SesionDelAnfitrion::tasaEnBits(std::uint32_t kbps) {
  // In 64 bits: a maximum of 4 294 968 kbit/s must not wrap to 704 bit/s.
  const std::int64_t bits = static_cast<std::int64_t>(kbps) * 1000;
  return kbps == 0 || bits >= tasaMaximaEnBits ? tasaMaximaEnBits : static_cast<int>(bits);
}

void SesionDelAnfitrion::ajustarTasaDeBits(std::uint32_t kbps) {
  if (!emisor) return;
  auto parametros = emisor->GetParameters();
  for (auto& c : parametros.encodings) c.max_bitrate_bps = tasaEnBits(kbps);
  emisor->SetParameters(parametros);
}

void SesionDelAnfitrion::cambiarPantallaActiva(std::uint8_t indice, bool forzar) {
  std::optional<pl::Rectangulo> marco;
  const bool extra = indice != 0 && indice <= extras.size();
  if (extra) {
    const auto& x = extras[indice - 1];
    std::lock_guard bloqueo(x->candado);
    if (!x->captura) return;
    marco = x->captura->formatoActual().marco;
  } else {
    std::lock_guard bloqueo(candado);
    if (!captura) return;
    marco = captura->formatoActual().marco;
  }
  // An index without a screen means the main one, and is kept as 0: the
  // injector then follows the main capture's changes.
  const std::uint8_t nueva = extra ? indice : 0;
  std::lock_guard bloqueo(candado);
  if (cerrada || (!forzar && activa == nueva)) return;
  activa = nueva;
  if (inyector) inyector->retirar();
  inyector = std::make_shared<InyectorDeEntrada>(*marco);
}

void SesionDelAnfitrion::entregarCuadro(const std::weak_ptr<SesionDelAnfitrion>& sesion,
                                        const CapturadorDePantalla& capturador,
                                        std::shared_ptr<pl::BuferDePixeles> pixeles, std::int64_t nanosegundos) {
  {
    auto s = sesion.lock();
    if (!s) return;
    std::lock_guard bloqueo(s->candado);
    if (s->pausada) return;
  }
  capturador.capturar(std::move(pixeles), nanosegundos);
}

void SesionDelAnfitrion::capturaDetenida(const std::string& motivo) {
  {
    // The close stops the capture and lets its virtual display go in tasks
    // of their own; when the display goes first, the system stops the
    // capture on it. That stop is the close's doing, not a fault, and a
    // closed session asks for no other capture.
    std::lock_guard bloqueo(candado);
    if (cerrada) return;
  }
  RegistroNucleo::diario().error("La captura se detuvo: " + motivo);
  std::size_t veces;
  Terminar fin;
  {
    std::lock_guard bloqueo(candado);
    std::tie(veces, fin) = contarDetencion(pl::Reloj::ahora());
    if (veces < detencionesQueTerminan) pedirCaptura();
  }
  if (veces >= detencionesQueTerminan && fin)
    fin("la captura se detuvo " + std::to_string(veces) + " veces en un minuto: " + motivo);
}

void SesionDelAnfitrion::renovarInyector(const CapturaDePantalla::Formato& formato) {
  if (activa != 0) return;  // an extra screen has the input
  if (cerrada) return;      // the close retired the last one for good
  // Retired, not only released: a message already taken from a channel
  // cannot press anything through it afterwards.
  if (inyector) inyector->retirar();
  inyector = std::make_shared<InyectorDeEntrada>(formato.marco);
}

std::pair<std::size_t, SesionDelAnfitrion::Terminar> SesionDelAnfitrion::contarDetencion(pl::Instante ahora) {
  return {contarEn(detenciones, ahora), terminar};
}

std::size_t SesionDelAnfitrion::contarEn(std::vector<pl::Instante>& lista, pl::Instante ahora) {
  std::erase_if(lista, [ahora](pl::Instante t) { return !(ahora - t < ventanaDeDetenciones); });
  lista.push_back(ahora);
  return lista.size();
}

void SesionDelAnfitrion::apagarOEspejarMonitores(std::uint32_t pantalla) {
  MonitoresDeLaSesion::apagarOEspejar(weak_from_this(), pantalla);
}

}  // namespace zv
