/*
 * Captures one display through ScreenCaptureKit and hands its frames on. crear() looks for the
 * display, derives the pixel format from it and builds the stream around an object that already
 * exists; iniciar() starts the stream and the repeat timer, and detener() ends both. Frames enter
 * through flujo(), pass the checks of procesarCuadro() and leave through entregar(), which the
 * timer also uses to send the last one again. The last frame, the delivery time and the counters
 * belong to the frame queue and have no lock, while the current format and the stop flag are
 * shared between threads under candadoDelFormato.
 */
#include "Anfitrion/Pantallas/CapturaDePantalla.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Plataforma/Concurrencia/ErrorDeCancelacion.h"
#include "Plataforma/Fundacion/TextosLocalizados.h"
#include "Plataforma/Pantallas/Pantallas.h"

namespace zv {

namespace pl = plataforma;
using namespace std::chrono_literals;

namespace {

constexpr int intentosDeBusqueda = 20;
constexpr auto pausaDeBusqueda = 150ms;
// Serves twice: as the timer's period and as the least age of the last delivery before a repeat.
constexpr auto intervaloDeRepeticion = 500ms;
constexpr auto ventanaDeCuentas = 30s;

Diario& diario() { return RegistroNucleo::diario(); }

std::string aTexto(std::int64_t v) { return std::to_string(v); }

}  // namespace

ErrorDeCaptura::ErrorDeCaptura(Caso caso)
    : caso_(caso), texto_(pl::textoLocalizado("La Mac no tiene una pantalla que compartir.")) {}

// Only stores its arguments: the stream needs weak pointers to this object, which exist only once
// a shared_ptr owns it, so crear() attaches the stream afterwards.
CapturaDePantalla::CapturaDePantalla(Privado, Ajustes a, Formato formato, AlCapturar alCapturar,
                                     AlDetenerse alDetenerse, pl::Instante inicio)
    : ajustes(std::move(a)),
      formatoActual_(formato),
      alCapturar_(std::move(alCapturar)),
      alDetenerse_(std::move(alDetenerse)),
      ultimaEntrega_(inicio),
      ultimaCuenta_(inicio) {}

CapturaDePantalla::~CapturaDePantalla() { temporizador_.cancelar(); }

CapturaDePantalla::Formato CapturaDePantalla::formatoActual() const {
  std::lock_guard bloqueo(candadoDelFormato);
  return formatoActual_;
}

bool CapturaDePantalla::detenidaPorMacOS() const {
  std::lock_guard bloqueo(candadoDelFormato);
  return detenidaPorMacOS_;
}

// --- Construction and the owner's operations ---------------------------------

pl::Asincrono<std::shared_ptr<CapturaDePantalla>> CapturaDePantalla::crear(Ajustes ajustes,
                                                                           std::optional<pl::Tamano> tamano,
                                                                           AlCapturar alCapturar,
                                                                           AlDetenerse alDetenerse) {
  const pl::Instante inicio = pl::Reloj::ahora();
  // Not strict: a capture may begin on another display when the one asked for is missing, whereas
  // reconfigurar() refuses that.
  Hallazgo hallazgo = co_await buscarPantalla(ajustes.pantallaID, ajustes.excluir, false);
  const Formato formato = calcularFormato(hallazgo.pantalla, hallazgo.filtro, tamano);
  auto captura = std::make_shared<CapturaDePantalla>(Privado{}, std::move(ajustes), formato, std::move(alCapturar),
                                                     std::move(alDetenerse), inicio);
  const auto& a = captura->ajustes;
  captura->flujo_ = pl::FlujoDeCaptura::crear(
      hallazgo.filtro, configuracionDelFlujo(a.cuadrosPorSegundo, a.diezBits, a.conSonido, formato),
      std::weak_ptr<pl::DelegadoDelFlujo>(captura));
  captura->flujo_->agregarSalida(std::weak_ptr<pl::SalidaDelFlujo>(captura), pl::TipoDeSalida::pantalla,
                                 captura->cola_);
  if (a.conSonido)
    captura->flujo_->agregarSalida(std::weak_ptr<pl::SalidaDelFlujo>(captura), pl::TipoDeSalida::sonido,
                                   captura->colaDeSonido_);
  co_return captura;
}

pl::Asincrono<void> CapturaDePantalla::iniciar() {
  auto yo = shared_from_this();
  co_await flujo_->iniciar();
  std::weak_ptr<CapturaDePantalla> debil = yo;
  // The timer field belongs to the frame queue, so it is set there, and only after the stream has
  // started. The blocks hold weak pointers, since a strong one inside a timer that the object owns
  // would keep the object alive.
  cola_.async([debil] {
    auto c = debil.lock();
    if (!c) return;
    c->temporizador_ = c->cola_.temporizador(intervaloDeRepeticion, intervaloDeRepeticion, [debil] {
      if (auto c = debil.lock()) c->repetirUltimoCuadro();
    });
  });
}

pl::Asincrono<std::optional<CapturaDePantalla::Formato>> CapturaDePantalla::reconfigurar(
    std::optional<pl::Tamano> tamano, std::function<void(const Formato&)> antes) {
  auto yo = shared_from_this();
  Hallazgo hallazgo = co_await buscarPantalla(ajustes.pantallaID, ajustes.excluir, true);
  const Formato nuevo = calcularFormato(hallazgo.pantalla, hallazgo.filtro, tamano);
  bool igual;
  {
    std::lock_guard bloqueo(candadoDelFormato);
    igual = nuevo == formatoActual_;
  }
  if (igual) co_return std::nullopt;
  {
    std::lock_guard bloqueo(candadoDelFormato);
    // Stored before the stream changes: from here on procesarCuadro() drops frames of the old size
    // that are still arriving.
    formatoActual_ = nuevo;
  }
  // The next frame of the new size is a first frame again.
  cola_.sync([this] { ultimoCuadro_.reset(); });
  // Called with the lock released, so it may call formatoActual(); the mutex is not recursive.
  if (antes) antes(nuevo);
  // Named first: see the rule on temporaries in Asincrono.h.
  pl::FiltroDeContenido filtro = std::move(hallazgo.filtro);
  co_await flujo_->actualizarFiltro(std::move(filtro));
  auto configuracion = configuracionDelFlujo(ajustes.cuadrosPorSegundo, ajustes.diezBits, ajustes.conSonido, nuevo);
  co_await flujo_->actualizarConfiguracion(std::move(configuracion));
  co_return nuevo;
}

pl::Asincrono<void> CapturaDePantalla::detener() {
  auto yo = shared_from_this();
  // Goes through the frame queue, so it runs after the block of iniciar() that sets the timer and
  // never in the middle of a repeat.
  cola_.sync([this] { temporizador_.cancelar(); });
  co_await flujo_->detener();
}

// --- Steps -------------------------------------------------------------------

pl::Asincrono<CapturaDePantalla::Hallazgo> CapturaDePantalla::buscarPantalla(std::optional<std::uint32_t> pantallaID,
                                                                             std::vector<std::uint32_t> excluir,
                                                                             bool estricto) {
  const pl::IdDePantalla id = pantallaID.value_or(pl::Pantallas::principal());
  std::optional<pl::ContenidoCompartible> ultimo;
  std::optional<pl::PantallaCompartible> candidata;
  std::optional<pl::PantallaCompartible> elegida;
  // A look succeeds only when ScreenCaptureKit's frame for the display equals CoreGraphics'
  // bounds. An entry with the right id but another frame is kept as second best, a later one
  // replacing an earlier one.
  for (int intento = 0; intento < intentosDeBusqueda && !elegida; ++intento) {
    pl::ContenidoCompartible contenido = co_await pl::ContenidoCompartible::obtener(false, true);
    ultimo = std::move(contenido);
    auto it = std::find_if(ultimo->pantallas.begin(), ultimo->pantallas.end(),
                           [id](const pl::PantallaCompartible& p) { return p.id == id; });
    if (it != ultimo->pantallas.end()) {
      if (it->marco == pl::Pantallas::limites(id)) {
        elegida = *it;
        break;
      }
      candidata = *it;
    }
    const bool completa = co_await pl::dormir(pausaDeBusqueda);
    if (!completa) throw pl::ErrorDeCancelacion();
  }
  // Second best is the right display with a frame that differs, accepted even when `estricto`.
  // Only without it does `estricto` matter: it throws, where the lenient search takes the first
  // display listed and throws only if there is none.
  if (!elegida) {
    if (candidata)
      elegida = candidata;
    else if (estricto || !ultimo || ultimo->pantallas.empty())
      throw ErrorDeCaptura(ErrorDeCaptura::sinPantalla);
    else
      elegida = ultimo->pantallas.front();
  }
  const auto limites = pl::Pantallas::limites(id);
  if (!(elegida->marco == limites)) {
    diario().error("ScreenCaptureKit da la pantalla " + std::to_string(id) + " en " + elegida->marco.texto() +
                   " y CoreGraphics en " + limites.texto());
  }
  Hallazgo h;
  h.pantalla = *elegida;
  h.filtro.pantalla = *elegida;
  for (const auto& v : ultimo->ventanas)
    if (std::find(excluir.begin(), excluir.end(), v.id) != excluir.end()) h.filtro.excluidas.push_back(v);
  co_return h;
}

// Works in pixels: points times scale, shrunk to fit `tamano` with the proportions kept and never
// enlarged, then cut down to even sides. For 1440×900 points at scale 2 the display has 2880×1800
// pixels; asked for 1366×768, the factor is min(0.474, 0.427, 1), giving 1228.8×768, rounded to
// 1229×768 and cut to 1228×768.
CapturaDePantalla::Formato CapturaDePantalla::calcularFormato(const pl::PantallaCompartible& pantalla,
                                                              const pl::FiltroDeContenido& filtro,
                                                              std::optional<pl::Tamano> tamano) {
  const double escala = static_cast<double>(pl::ContenidoCompartible::info(filtro).escalaDePuntoAPixel);
  const auto nativoAncho = static_cast<std::int64_t>(static_cast<double>(pantalla.ancho) * escala);
  const auto nativoAlto = static_cast<std::int64_t>(static_cast<double>(pantalla.alto) * escala);
  std::int64_t ancho = nativoAncho, alto = nativoAlto;
  if (tamano && tamano->ancho > 0 && tamano->alto > 0 && nativoAncho > 0 && nativoAlto > 0) {
    const double factor = std::min(
        {tamano->ancho / static_cast<double>(nativoAncho), tamano->alto / static_cast<double>(nativoAlto), 1.0});
    // std::round rounds halves away from zero.
    ancho = static_cast<std::int64_t>(std::round(static_cast<double>(nativoAncho) * factor));
    alto = static_cast<std::int64_t>(std::round(static_cast<double>(nativoAlto) * factor));
  }
  return {ancho - ancho % 2, alto - alto % 2, pantalla.marco, escala};
}

pl::ConfiguracionDelFlujo CapturaDePantalla::configuracionDelFlujo(std::int64_t cuadrosPorSegundo, bool diezBits,
                                                                   bool conSonido, const Formato& formato) {
  pl::ConfiguracionDelFlujo c;
  c.ancho =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(formato.ancho, 0, std::numeric_limits<std::int32_t>::max()));
  c.alto =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(formato.alto, 0, std::numeric_limits<std::int32_t>::max()));
  c.formatoDePixel = diezBits ? pl::formatoDePixel::l10r : pl::formatoDePixel::bgra;
  c.espacioDeColor = pl::espacioDeColorSRGB;
  // A CMTime's time scale is 32 bits.
  const std::int64_t t = std::min<std::int64_t>(cuadrosPorSegundo >= 31 ? cuadrosPorSegundo : 30,
                                                std::numeric_limits<std::int32_t>::max());
  // Rates of 30 or less, zero and negatives included, ask for 1/30 s between frames; 60 asks for
  // 1/60 s.
  c.intervaloMinimo = pl::TiempoCM::crear(1, static_cast<std::int32_t>(t));
  c.profundidadDeCola = 5;
  c.mostrarCursor = false;
  if (conSonido) {
    c.capturarSonido = true;
    c.frecuenciaDeMuestreo = 48000;
    c.canales = 2;
    c.excluirSonidoDeEsteProceso = true;
  }
  return c;
}

// --- The stream's side -------------------------------------------------------

void CapturaDePantalla::flujo(pl::FlujoDeCaptura&, const std::shared_ptr<const pl::MuestraDeCaptura>& muestra,
                              pl::TipoDeSalida tipo) {
  procesarCuadro(muestra, tipo);
}

void CapturaDePantalla::flujoDetenido(pl::FlujoDeCaptura&, const pl::ErrorDeScreenCaptureKit& error) {
  {
    std::lock_guard bloqueo(candadoDelFormato);
    detenidaPorMacOS_ = true;
  }
  // Called after the lock is released: an owner with its own lock takes it before this one, so
  // holding this one here could deadlock.
  if (alDetenerse_) alDetenerse_(error.what());
}

void CapturaDePantalla::procesarCuadro(const std::shared_ptr<const pl::MuestraDeCaptura>& muestra,
                                       pl::TipoDeSalida tipo) {
  if (!muestra) return;
  if (tipo == pl::TipoDeSalida::sonido) {
    if (muestra->sonido()) ConexionWebRTC::sonidoDelAnfitrion()->entregar(*muestra->sonido());
    return;
  }
  if (tipo != pl::TipoDeSalida::pantalla) return;

  const auto* adjuntos = muestra->adjuntos();
  if (!adjuntos || adjuntos->empty()) return;
  for (const auto& a : *adjuntos)
    if (!a.diccionario()) return;
  const auto& info = *adjuntos->front().diccionario();
  if (info.empty()) return;

  const auto estado = info.find(pl::infoDeCuadro::estado);
  if (estado == info.end() || !estado->second.entero() ||
      *estado->second.entero() != static_cast<std::int64_t>(pl::EstadoDeCuadro::completo))
    return;

  const auto& pixeles = muestra->imagen();
  if (!pixeles) return;
  {
    std::lock_guard bloqueo(candadoDelFormato);
    // Keeps frames of another size from the owner, such as those in flight while reconfigurar()
    // changes the stream.
    if (pixeles->ancho() != formatoActual_.ancho || pixeles->alto() != formatoActual_.alto) return;
  }

  // Only a list that is present and empty means no changes; a missing or unreadable one counts as
  // changed.
  const auto zonas = info.find(pl::infoDeCuadro::zonasCambiadas);
  const bool sinZonas = zonas != info.end() && zonas->second.lista() && zonas->second.lista()->empty();
  if (sinZonas) {
    // Without an earlier frame, at the start or after reconfigurar() cleared it, an unchanged
    // frame still goes out and counts as changed.
    contarCuadro(!ultimoCuadro_);
    if (ultimoCuadro_) return;  // the screen did not change
  } else {
    contarCuadro(true);
  }

  if (!ultimoCuadro_) {
    diario().info("Primer cuadro capturado: formato " + std::to_string(pixeles->formato()) + ", " +
                  aTexto(pixeles->ancho()) + "×" + aTexto(pixeles->alto()));
  }
  ultimoCuadro_ = pixeles;
  entregar(pixeles);
}

// The stamp is taken at delivery, so a repeated frame carries a newer time than its first sending.
void CapturaDePantalla::entregar(const std::shared_ptr<pl::BuferDePixeles>& pixeles) {
  ultimaEntrega_ = pl::Reloj::ahora();
  const std::int64_t marca = pl::Reloj::tiempoEncendido().count();
  if (alCapturar_) alCapturar_(pixeles, marca);
}

void CapturaDePantalla::repetirUltimoCuadro() {
  if (!ultimoCuadro_) return;
  // The timer and the frames are not in step, so the gap varies: with ticks at 0.5, 1.0 and 1.5 s
  // and a frame sent at 0.6 s, the tick at 1.0 finds 0.4 s and waits, and the one at 1.5 repeats
  // it.
  if (pl::Reloj::ahora() - ultimaEntrega_ >= intervaloDeRepeticion) entregar(ultimoCuadro_);
}

// Repeats are not counted, as they skip this method. The window is checked only when a frame is
// counted, so on a quiet screen a report can cover more than 30 s.
void CapturaDePantalla::contarCuadro(bool conCambios) {
  ++(conCambios ? conCambios_ : sinCambios_);
  const auto ahora = pl::Reloj::ahora();
  if (ahora - ultimaCuenta_ < ventanaDeCuentas) return;
  diario().info("Cuadros en 30 s: " + aTexto(conCambios_) + " con cambios, " + aTexto(sinCambios_) +
                " sin cambios (no se mandaron)");
  conCambios_ = 0;
  sinCambios_ = 0;
  ultimaCuenta_ = ahora;
}

}  // namespace zv
