/*
 * Samples the pointer from a main-thread timer and turns what changed into protocol messages. Each
 * tick asks the session's closure for the captured screen; without one the tick ends there, and
 * with one it checks the cursor's picture on one counted tick in three and then the pointer's
 * place. Both checks compare with the last value kept in the object and hand a message to the send
 * closure when it differs. The object must be owned by a shared_ptr before it is started, because
 * the timer reaches it through a weak reference.
 */
#include "Anfitrion/Vigias/VigiaDelPuntero.h"

#include <cassert>
#include <cmath>
#include <string_view>

#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/TextoDeNumeros.h"
#include "Plataforma/AppKit/MapaDeBits.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Eventos/Evento.h"

namespace zv {

namespace pl = plataforma;

namespace {

constexpr double ladoMaximo = 4096;  // pixels; no cursor comes near it

// `x` within lo…hi; NaN gives lo. Done in floating point, before any
// conversion to an integer.
double limitado(double x, double lo, double hi) {
  // Written as a negated comparison so that NaN, which compares false with everything, takes the
  // low bound instead of reaching a caller's cast.
  if (!(x >= lo)) return lo;
  return x > hi ? hi : x;
}

// Truncation toward zero, with 0 for what no 64-bit integer holds.
std::int64_t truncado(double x) {
  // Just under 2^63 (about 9.22e18): casting a double outside the 64-bit range is undefined
  // behaviour.
  constexpr double limite = 9.2e18;
  if (!std::isfinite(x) || x >= limite || x <= -limite) return 0;
  return static_cast<std::int64_t>(x);
}

// Folds picture, hot spot and scale into one number, so a change of pixel density alone also
// counts as a new shape. A factor of 2 contributes 2000, a hot spot at x 4.5 contributes 4500.
std::int64_t claveDeForma(const pl::Cursor& cursor, double factor) {
  const auto tiff = cursor.imagen().representacionTIFF();
  const auto hash = tiff.empty() ? std::size_t{0}
                                 : std::hash<std::string_view>{}(std::string_view(
                                       reinterpret_cast<const char*>(tiff.data()), tiff.size()));
  return static_cast<std::int64_t>(hash) ^ truncado(cursor.puntoCaliente().x * 1000) ^
         truncado(cursor.puntoCaliente().y * 7) ^ truncado(factor * 1000);
}

}  // namespace

VigiaDelPuntero::VigiaDelPuntero(std::function<void(const Mensaje&)> enviar, FuenteDePantalla pantalla)
    : enviar_(std::move(enviar)),
      pantalla_(std::move(pantalla)),
      principal_("com.apple.main-thread", pl::hiloPrincipal()) {}

VigiaDelPuntero::~VigiaDelPuntero() { detener(); }

void VigiaDelPuntero::iniciar() {
  assert(pl::enHiloPrincipal());
  detener();
  temporizador_ = principal_.temporizador(intervalo, intervalo, [debil = weak_from_this()] {
    assert(pl::enHiloPrincipal());
    if (auto yo = debil.lock()) yo->revisar();
  });
}

void VigiaDelPuntero::detener() {
  if (temporizador_) temporizador_->cancelar();
  temporizador_.reset();
}

void VigiaDelPuntero::olvidarLoEnviado() {
  ultimaForma_.reset();
  ultimaPosicion_.reset();
}

void VigiaDelPuntero::revisar() {
  const auto pantalla = pantalla_ ? pantalla_() : std::nullopt;
  if (!pantalla) return;
  // The count starts at 0 and is raised after this test, so the first tick with a screen already
  // checks the shape, then ticks 3, 6, 9.
  if (vueltas_ % 3 == 0) revisarForma(pantalla->factor);
  ++vueltas_;
  revisarPosicion(pantalla->marco);
}

std::shared_ptr<const pl::Cursor> VigiaDelPuntero::cursorDelSistema() {
  if (!pl::Cursor::claseRespondeA(pl::Cursor::selectorDelCursorDelSistema)) return nullptr;
  return pl::Cursor::cursorDelSistema();
}

std::optional<Bytes> VigiaDelPuntero::pngDelCursor(const pl::Imagen& imagen, double escala) {
  const double ancho = std::round(imagen.tamano().ancho * escala);
  const double alto = std::round(imagen.tamano().alto * escala);
  // The negated test also refuses NaN, and it must precede the casts to unsigned. A side of 0.4
  // pixels rounds to 0 and gives no picture.
  if (!(ancho >= 1 && alto >= 1 && ancho <= ladoMaximo && alto <= ladoMaximo)) return std::nullopt;
  pl::MapaDeBits mapa(static_cast<std::uint32_t>(ancho), static_cast<std::uint32_t>(alto));
  if (!imagen.dibujar(mapa, pl::Rectangulo(0, 0, ancho, alto), pl::Interpolacion::alta)) return std::nullopt;
  return mapa.representacionPNG();
}

void VigiaDelPuntero::revisarForma(double factor) {
  const auto cursor = cursorDelSistema();
  if (!cursor) return;
  const auto clave = claveDeForma(*cursor, factor);
  if (ultimaForma_ == clave) return;
  // Kept before rendering: a shape that cannot be drawn is not tried again
  // until it changes.
  ultimaForma_ = clave;
  auto png = pngDelCursor(cursor->imagen(), factor);
  if (!png) return;

  const auto& tamano = cursor->imagen().tamano();
  const auto& punto = cursor->puntoCaliente();
  RegistroNucleo::diario().info("Forma del puntero: " + textoDeDoble(tamano.ancho) + "×" + textoDeDoble(tamano.alto) +
                                " pt a escala " + textoDeDoble(factor) + ", punto " + textoDeDoble(punto.x) + "," +
                                textoDeDoble(punto.y));
  Mensaje::FormaDelPuntero forma;
  // The hot spot travels in pixels of the rendered picture: 4.5 points at factor 2 gives 9.
  forma.puntoX = static_cast<std::uint16_t>(limitado(std::round(punto.x * factor), 0, 65535));
  forma.puntoY = static_cast<std::uint16_t>(limitado(std::round(punto.y * factor), 0, 65535));
  forma.escala = static_cast<std::uint8_t>(limitado(std::round(factor), 1, 255));
  forma.png = std::move(*png);
  enviar_(forma);
}

void VigiaDelPuntero::revisarPosicion(const pl::Rectangulo& marco) {
  const double ancho = marco.anchoAbsoluto(), alto = marco.altoAbsoluto();
  if (!(ancho > 0 && alto > 0)) return;
  const auto evento = pl::Evento::crear(nullptr);
  if (!evento) return;
  const auto lugar = evento->lugar();
  // A pointer at x 2400 on a screen that starts at 1920 and is 1920 wide gives 0.25.
  const double fx = (lugar.x - marco.minX()) / ancho;
  const double fy = (lugar.y - marco.minY()) / alto;

  Mensaje::PosicionDelPuntero posicion;
  // Judged on the raw fractions, since after clamping each one would lie inside. An fx of 1.2
  // sends x 1 with visible false.
  posicion.visible = fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1;
  posicion.x = static_cast<float>(limitado(fx, 0, 1));
  posicion.y = static_cast<float>(limitado(fy, 0, 1));
  if (ultimaPosicion_ == posicion) return;
  ultimaPosicion_ = posicion;
  enviar_(posicion);
}

}  // namespace zv
