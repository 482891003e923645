// The session's main screen: capture requests, the capture's configuration
// and its frames on their way to the video source.

#include <asio/post.hpp>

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

}  // namespace

void SesionDelAnfitrion::pedirCaptura() {
  const std::int64_t numero = ++peticiones;
  pl::Tarea anterior = recaptura;
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  recaptura = pl::Tarea::iniciar([anterior, debil, numero] { return recapturar(anterior, debil, numero); });
}

pl::Asincrono<void> SesionDelAnfitrion::recapturar(pl::Tarea anterior, std::weak_ptr<SesionDelAnfitrion> sesion,
                                                   std::int64_t numero) {
  if (anterior.valida()) {
    try {
      co_await anterior.esperar();
    } catch (...) {
      // How the previous request ended is not this one's business.
    }
  }
  co_await pl::dormir(pausaDeRecaptura);  // a cancelled pause goes on to the checks
  for (int intento = 1;; ++intento) {
    std::optional<std::string> fallo;
    {
      auto s = sesion.lock();
      if (!s) co_return;
      {
        std::lock_guard bloqueo(s->candado);
        if (s->cerrada || s->peticiones != numero) co_return;  // closed, or a newer request does the work
      }
      bool avisar = false;
      try {
        avisar = co_await s->aplicarPedidos();
      } catch (const std::exception& e) {
        fallo = e.what();
      }
      if (!fallo) {
        if (avisar) s->enviarPantalla();
        co_return;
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
      }
      if (terminar) terminar("no se pudo volver a capturar la pantalla");
      co_return;
    }
  }
}

pl::Asincrono<bool> SesionDelAnfitrion::aplicarPedidos() {
  std::optional<pl::Tamano> tamano;
  std::optional<PedidoDePantalla> pedido;
  bool conDiezBits;
  std::int64_t tope;
  bool retina;
  std::vector<std::uint32_t> excluir;
  std::shared_ptr<CapturaDePantalla> actual;
  {
    std::lock_guard bloqueo(candado);
    tamano = tamanoPedido;
    pedido = pedidoPrincipal;
    conDiezBits = diezBits;
    tope = preferencias.cuadrosMaximos;
    retina = preferencias.retina;
    excluir = ventanasDeLaCortina;
    actual = captura;
  }
  std::int64_t pedidos = cuadrosSinPedido;
  if (pedido) {
    const auto resuelta = pedido->pantalla(retina);
    pedidos = pedido->cuadrosPorSegundo;
    if (!tamano) tamano = pl::Tamano{static_cast<double>(resuelta.ancho), static_cast<double>(resuelta.alto)};
  }
  const std::int64_t cuadros = tope != 0 && pedidos >= tope ? tope : pedidos;

  // The Mac's main display, fitted into what the viewer shows.
  CapturaDePantalla::Ajustes ajustes;
  ajustes.cuadrosPorSegundo = cuadros;
  ajustes.diezBits = conDiezBits;
  ajustes.excluir = std::move(excluir);
  ajustes.conSonido = pistaDeSonido != nullptr;

  std::optional<std::string> fallo;
  bool avisar = false;
  try {
    auto configuracion = configurarCaptura(ajustes, tamano, cuadros, actual);
    avisar = co_await configuracion;
  } catch (const std::exception& e) {
    fallo = e.what();
  }
  // A display this capture replaced is let go only now that the capture
  // has moved away from it.
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  asio::post(pl::hiloPrincipal(), [debil] {
    if (auto s = debil.lock()) s->pantallaAnterior.reset();
  });
  if (fallo) throw std::runtime_error(*fallo);
  co_return avisar;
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
                                 static_cast<int>(cuadros));
  ajustarCuadros(cuadros);
}

void SesionDelAnfitrion::ajustarCuadros(std::int64_t cuadros) {
  if (!emisor) return;
  auto parametros = emisor->GetParameters();
  for (auto& c : parametros.encodings) c.max_framerate = static_cast<double>(cuadros);
  emisor->SetParameters(parametros);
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
