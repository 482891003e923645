// The screens the viewer asks for: the main screen's request, the extra
// screens with their displays, captures and senders, the desktop scale,
// and the message rows that lead to them.

#include <algorithm>

#include <asio/post.hpp>

#include "Anfitrion/Sesion/Despierta.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Nucleo/Medios/FabricaDeCodificadores.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/PantallaDelAnfitrion.h"
#include "api/rtp_parameters.h"

namespace zv {

namespace pl = plataforma;

namespace {

// Both limits are written to an extra's encodings when it is switched off, replacing those of its
// last capture.
constexpr int tasaMaxima = 100'000'000;
constexpr double cuadrosDeUnaExtraApagada = 60;

// For the log line only. The final return covers a value outside the enumerators, which the switch
// lets through.
const char* nombreDelModo(PedidoDePantalla::Modo modo) {
  switch (modo) {
    case PedidoDePantalla::Modo::pantalla:
      return "pantalla";
    case PedidoDePantalla::Modo::laDelAnfitrion:
      return "laDelAnfitrion";
    case PedidoDePantalla::Modo::personalizada:
      return "personalizada";
    case PedidoDePantalla::Modo::nativa:
      return "nativa";
  }
  return "?";
}

std::string tamano(std::int64_t ancho, std::int64_t alto) { return std::to_string(ancho) + "×" + std::to_string(alto); }

// Only said for the native mode: what the viewer's area becomes on the Mac.
void registrarNativa(const PedidoDePantalla& r, bool retina) {
  if (r.modo != PedidoDePantalla::Modo::nativa) return;
  const auto aceptado = PantallaDelAnfitrion::puntosQueAcepta(r.anchoPersonalizado, r.altoPersonalizado, retina);
  const auto w = static_cast<std::int64_t>(aceptado.ancho), h = static_cast<std::int64_t>(aceptado.alto);
  std::string linea = "Resolución nativa: el área del visor, " + tamano(r.anchoPersonalizado, r.altoPersonalizado) +
                      " puntos";
  // The sizes are compared as whole points; the second half of the line is added when either side
  // differs from what the viewer asked for.
  if (w != r.anchoPersonalizado || h != r.altoPersonalizado)
    linea += ", no la acepta macOS; se arma de " + tamano(w, h) + ", la misma forma y lo mínimo";
  RegistroNucleo::diario().info(linea);
}

// Reads the parameters right before writing them back, as the library wants.
template <class F>
void cambiarCodificaciones(const rtc::scoped_refptr<webrtc::RtpSenderInterface>& emisor, F&& cambio) {
  // A screen without a sender has nothing to switch, so callers need not check for it.
  if (!emisor) return;
  auto parametros = emisor->GetParameters();
  for (auto& c : parametros.encodings) cambio(c);
  emisor->SetParameters(parametros);
}

// Main thread: the screen's display goes, unless the teardown already kept
// it for the next session.
pl::Asincrono<void> soltarPantallaDe(std::shared_ptr<PantallaExtra> x) {
  // The lambda keeps its own reference to the screen, so the screen outlives the hop to the main
  // thread.
  auto soltar = [x] { x->pantallaVirtual.reset(); };
  auto enPrincipal = pl::enPrincipal(soltar);
  co_await enPrincipal;
}

}  // namespace

// --- Message rows --------------------------------------------------------------

void SesionDelAnfitrion::recibirPausa(bool pausa) {
  {
    std::lock_guard bloqueo(candado);
    pausada = pausa;
  }
  // Pausing only sets the flag; the steps below belong to resuming.
  if (pausa) return;
  // Back from a pause the picture starts from a key frame, and a sleeping
  // display wakes.
  FabricaDeCodificadores::pedirCuadroCompleto();
  // Weak, so that a task waiting in the main thread's queue does not keep a finished session
  // alive; if the session has gone, the task does nothing.
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  asio::post(pl::hiloPrincipal(), [debil] {
    if (auto s = debil.lock()) s->declararActividad();
  });
}

void SesionDelAnfitrion::recibirTamanoDelVisor(std::uint32_t ancho, std::uint32_t alto) {
  const pl::Tamano t{static_cast<double>(ancho), static_cast<double>(alto)};
  std::lock_guard bloqueo(candado);
  // The same size sent twice asks for one capture, not two.
  if (tamanoPedido == t) return;
  tamanoPedido = t;
  // pedirCaptura() is called with candado held, here and at each of its other calls below.
  pedirCaptura();
}

void SesionDelAnfitrion::recibirPedidoDePantalla(const PedidoDePantalla& pedido) {
  {
    std::lock_guard bloqueo(candado);
    // Set before the request is served: ponerPantallaExtra() reads it to decide whether this
    // viewer is sent Reacomodando. The other screen messages do not set it.
    visorConReacomodo = true;
  }
  // Outside the block above, because atenderPedidoDePantalla() takes candado itself.
  atenderPedidoDePantalla(pedido);
}

void SesionDelAnfitrion::anotarDiezBits(std::uint8_t capacidades) {
  const bool conDiezBits = (capacidades & CapacidadDelVisor::diezBits) != 0;
  bool cambio;
  {
    std::lock_guard bloqueo(candado);
    // Compared and replaced under one lock, so two messages at once cannot both miss the change.
    cambio = diezBits != conDiezBits;
    diezBits = conDiezBits;
  }
  RegistroNucleo::diario().info(std::string("El visor ") + (conDiezBits ? "sí" : "no") + " decodifica 10 bits");
  // An unchanged answer does not restart the main capture. A changed one asks only for that
  // capture here; the extras read diezBits the next time ponerPantallaExtra() runs for them.
  if (!cambio) return;
  std::lock_guard bloqueo(candado);
  pedirCaptura();
}

// --- Requests and settings --------------------------------------------------------

void SesionDelAnfitrion::atenderPedidoDePantalla(const PedidoDePantalla& r) {
  if (r.indice == 0) {
    bool retina;
    {
      std::lock_guard bloqueo(candado);
      if (pedidoPrincipal == r) return;
      pedidoPrincipal = r;
      retina = preferencias.retina;
    }
    RegistroNucleo::diario().info("El visor pide una pantalla de " + tamano(r.ancho, r.alto) + ", escala " +
                                  std::to_string(r.escala) + ", " + std::to_string(r.cuadrosPorSegundo) +
                                  " cps, resolución " + nombreDelModo(r.modo));
    registrarNativa(r, retina);
    std::lock_guard bloqueo(candado);
    pedirCaptura();
    return;
  }
  // Extras are numbered from 1, so with two of them index 2 is the last accepted and 3 is ignored.
  if (r.indice > extras.size()) return;
  bool retina;
  {
    std::lock_guard bloqueo(candado);
    pedidosExtra[r.indice] = r;
    retina = preferencias.retina;
  }
  RegistroNucleo::diario().info("Ventana " + std::to_string(r.indice) + " del visor: " + tamano(r.ancho, r.alto));
  registrarNativa(r, retina);
  aplicarPedidoExtra(r.indice);
}

// Works from the stored request rather than an argument, so it can be run again when only the
// settings have changed. With no stored request, or one that resolves to 0×0, it passes an empty
// request, which makes ponerPantallaExtra() switch the screen off.
void SesionDelAnfitrion::aplicarPedidoExtra(std::uint8_t indice) {
  if (indice == 0 || indice > extras.size()) return;
  std::optional<PedidoDePantalla> r;
  bool retina;
  {
    std::lock_guard bloqueo(candado);
    if (auto it = pedidosExtra.find(indice); it != pedidosExtra.end()) r = it->second;
    retina = preferencias.retina;
  }
  std::optional<PantallaExtra::Pedida> pendiente;
  if (r) {
    const auto resuelta = r->pantalla(retina);
    if (resuelta.ancho != 0 || resuelta.alto != 0)
      pendiente = PantallaExtra::Pedida{{static_cast<double>(resuelta.ancho), static_cast<double>(resuelta.alto)},
                                        resuelta.escala, r->cuadrosPorSegundo};
  }
  // Index 1 lives at position 0. The session's lock has been released by now, so the screen's own
  // lock is not taken inside it.
  const auto& x = extras[indice - 1];
  std::lock_guard bloqueo(x->candado);
  x->pedir(pendiente, aplicadorDeExtras());
}

void SesionDelAnfitrion::aplicarAjustesDePantalla(std::uint16_t escala, std::uint8_t bits) {
  // A scale of 50 becomes 100 and one of 500 becomes 400.
  const std::int64_t limitada = std::clamp<std::int64_t>(escala, 100, 400);
  std::int64_t anterior;
  {
    std::lock_guard bloqueo(candado);
    anterior = ajustesDePantalla.escala;
    ajustesDePantalla = {limitada, bits};
  }
  RegistroNucleo::diario().info("Ajustes de pantalla del visor: escala " + std::to_string(limitada) + " %, bits " +
                                std::to_string(bits));
  // Compared after clamping: 450 following 400 is no change. New bits alone are stored without
  // making any screen again.
  if (limitada == anterior) return;
  {
    std::lock_guard bloqueo(candado);
    pedirCaptura();
  }
  // Every extra screen that shows something is made again at the new scale.
  for (const auto& x : extras) {
    std::lock_guard bloqueo(x->candado);
    // The same request goes in again; the new scale reaches it because ponerPantallaExtra() reads
    // ajustesDePantalla when it runs. Screens that are off stay off.
    if (x->pedida) x->pedir(x->pedida, aplicadorDeExtras());
  }
}

// The returned step holds the session weakly while it waits its turn, and strongly once it runs,
// so the session cannot be destroyed halfway through ponerPantallaExtra().
PantallaExtra::Aplicar SesionDelAnfitrion::aplicadorDeExtras() {
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  return [debil](std::shared_ptr<PantallaExtra> x, std::optional<PantallaExtra::Pedida> p) -> pl::Asincrono<void> {
    auto s = debil.lock();
    if (!s) co_return;
    auto puesta = s->ponerPantallaExtra(std::move(x), std::move(p));
    co_await puesta;
  };
}

// --- An extra screen ------------------------------------------------------------------

pl::Asincrono<void> SesionDelAnfitrion::ponerPantallaExtra(std::shared_ptr<PantallaExtra> x,
                                                           std::optional<PantallaExtra::Pedida> p) {
  const std::uint8_t i = x->indice;
  bool conDiezBits, conVirtual, conReacomodo;
  std::int64_t tope, escala;
  std::uint32_t kbps;
  std::vector<std::uint32_t> excluir;
  {
    std::lock_guard bloqueo(candado);
    // The teardown owns the extra screens once the session is closed.
    if (cerrada) co_return;
    // Copied out because the lock is not held across the suspensions below; a later change to
    // these settings takes effect when the screen is applied again.
    conDiezBits = diezBits;
    tope = preferencias.cuadrosMaximos;
    kbps = preferencias.anchoDeBandaMaximoKbps;
    conVirtual = preferencias.pantallaVirtual;
    excluir = ventanasDeLaCortina;
    escala = ajustesDePantalla.escala;
    conReacomodo = visorConReacomodo;
  }
  // An opening notice is sent only when a screen was asked for, and the exits below close it with
  // a false one, except those taken because the session closed.
  auto reacomodando = [&](bool empieza) {
    if (conReacomodo) enviar(Mensaje::Reacomodando{i, empieza});
  };
  // Whatever this step made after the session closed goes again.
  auto deshacer = [x]() -> pl::Asincrono<void> {
    // The capture goes before the display it records.
    auto quitar = x->ponerCaptura(nullptr);
    co_await quitar;
    auto soltar = soltarPantallaDe(x);
    co_await soltar;
  };

  if (p) reacomodando(true);
  std::optional<std::pair<pl::IdDePantalla, std::int64_t>> pantalla;
  // The result stays empty when the screen is being switched off, when virtual displays are
  // disabled in the preferences, or when none could be had; all three end in the branch that
  // switches the screen off.
  if (p && conVirtual) {
    auto asegurar = x->asegurarVirtual(p->pixeles, p->escala, p->cuadros, escala);
    pantalla = co_await asegurar;
    // The session may have closed while this step was suspended, so a display made in the meantime
    // has to be released here.
    if (cerradaAhora()) {
      auto d = deshacer();
      co_await d;
      co_return;
    }
  }

  if (!pantalla) {
    // The sender stops first, then the capture, then the display goes, each depending on the one
    // after it.
    cambiarCodificaciones(x->emisor, [](webrtc::RtpEncodingParameters& c) {
      c.active = false;
      c.max_framerate = cuadrosDeUnaExtraApagada;
      c.max_bitrate_bps = tasaMaxima;
    });
    auto quitar = x->ponerCaptura(nullptr);
    co_await quitar;
    auto soltar = soltarPantallaDe(x);
    co_await soltar;
    bool eraLaActiva;
    {
      std::lock_guard bloqueo(candado);
      eraLaActiva = activa == i;
    }
    // The active screen no longer exists, so the main one takes over. Called after the lock is
    // released, as the read above needs it only briefly.
    if (eraLaActiva) cambiarPantallaActiva(0, false);
    if (p) reacomodando(false);
    co_return;
  }

  // A cap of 0 means none: a 120 Hz display gives 120 with no cap and 60 with a cap of 60. The
  // rate never falls below 1.
  const std::int64_t cuadros =
      std::max<std::int64_t>(1, tope != 0 ? std::min(pantalla->second, tope) : pantalla->second);
  CapturaDePantalla::Ajustes ajustes;
  ajustes.pantallaID = pantalla->first;
  ajustes.cuadrosPorSegundo = cuadros;
  ajustes.diezBits = conDiezBits;
  ajustes.excluir = std::move(excluir);
  ajustes.conSonido = false;
  std::weak_ptr<SesionDelAnfitrion> debil = weak_from_this();
  // The callback reaches the session weakly, so a running capture does not keep it alive, but
  // shares the capturer, which therefore exists for as long as frames can arrive.
  CapturaDePantalla::AlCapturar alCapturar = [debil, c = x->capturador](std::shared_ptr<pl::BuferDePixeles> pixeles,
                                                                        std::int64_t ns) {
    entregarCuadro(debil, *c, std::move(pixeles), ns);
  };
  CapturaDePantalla::AlDetenerse alDetenerse = [](const std::string& motivo) {
    RegistroNucleo::diario().info("Se detuvo una pantalla extra: " + motivo);
  };

  std::shared_ptr<CapturaDePantalla> nueva;
  std::optional<std::string> fallo;
  try {
    auto creacion = CapturaDePantalla::crear(ajustes, std::nullopt, std::move(alCapturar), std::move(alDetenerse));
    nueva = co_await creacion;
    const auto f = nueva->formatoActual();
    RegistroNucleo::diario().info("Pantalla extra " + std::to_string(i) + ": " + tamano(f.ancho, f.alto) + " a " +
                                  std::to_string(cuadros) + " cps, marco " + f.marco.texto());
    // The source learns the size and rate before the capture starts, so the first frame already
    // finds them set.
    x->fuente->adaptarFormatoDeSalida(static_cast<int>(f.ancho), static_cast<int>(f.alto), static_cast<int>(cuadros));
    auto inicio = nueva->iniciar();
    co_await inicio;
  } catch (const std::exception& e) {
    fallo = e.what();
  }
  // The new capture was never handed to the screen, so whatever capture it held and its sender's
  // encodings are left as they were.
  if (fallo) {
    RegistroNucleo::diario().error("No se pudo capturar la pantalla extra " + std::to_string(i) + ": " + *fallo);
    reacomodando(false);
    co_return;
  }

  auto poner = x->ponerCaptura(nueva);
  co_await poner;
  // Closed meanwhile: the teardown may have stopped this screen before the
  // new capture was in place.
  if (cerradaAhora()) {
    auto d = deshacer();
    co_await d;
    co_return;
  }
  const int tasa = tasaEnBits(kbps);
  // The sender is activated only once the capture is in place and the session is known to be open.
  cambiarCodificaciones(x->emisor, [cuadros, tasa](webrtc::RtpEncodingParameters& c) {
    c.active = true;
    c.max_framerate = static_cast<double>(cuadros);
    c.max_bitrate_bps = tasa;
  });
  const auto f = nueva->formatoActual();
  // Reports the size the capture really has, which may differ from the one requested.
  enviar(Mensaje::PantallaExtra{i, static_cast<std::uint32_t>(f.ancho), static_cast<std::uint32_t>(f.alto)});
  bool esLaActiva;
  {
    std::lock_guard bloqueo(candado);
    esLaActiva = activa == i;
  }
  // The index is the same, but the display behind it may be a new one, so the active screen is
  // applied again.
  if (esLaActiva) cambiarPantallaActiva(i, true);
  // Sent last, so the viewer has been told the new size before it hears that the rearrangement is
  // over.
  reacomodando(false);
}

}  // namespace zv
