/*
 * Turns a viewer's pointer, scroll, key and text events into system events and posts them. The
 * public entry points take the lock, stop if the injector is retired, and pass the work to helpers
 * that expect the lock to be held. Those helpers record which keys and buttons are down, where the
 * pointer last was and what fraction of a pixel is still owed, because later events depend on it:
 * a move becomes a drag, a press a double click. The same record lets the release code lift
 * whatever is still held. Retiring does that release and then makes later input a no-op.
 */
#include "Anfitrion/Sesion/InyectorDeEntrada.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "Anfitrion/Sesion/BloqueoLocal.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/PublicacionDeEventos.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pl::TipoDeEvento;
using pl::CampoDeEvento;

// Built at compile time. A throw reached during constant evaluation is a compile error, so a table
// with a missing entry does not build.
constexpr std::array<InyectorDeEntrada::TeclaPorUso, 83> tablaDeTeclas = [] {
  std::array<InyectorDeEntrada::TeclaPorUso, 83> t{};
  std::size_t n = 0;
  // Writes one run of consecutive usages: the first call maps 0x04 to key 0, 0x05 to key 11, and
  // so on. The order inside a list therefore matters as much as its values.
  auto tramo = [&](std::uint16_t desde, std::initializer_list<pl::CodigoDeTecla> teclas) {
    for (auto tecla : teclas) t[n++] = {desde++, tecla};
  };
  // Letters a to z.
  tramo(0x04, {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6});
  // Digits 1 to 9, then 0.
  tramo(0x1E, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29});
  // Return, Escape, Delete, Tab, Space, minus, equals, brackets, backslash.
  tramo(0x28, {36, 53, 51, 48, 49, 27, 24, 33, 30, 42});
  // Semicolon, quote, grave accent, comma, period, slash.
  tramo(0x33, {41, 39, 50, 43, 47, 44});
  tramo(0x39, {57});  // Caps Lock
  // F1 to F12.
  tramo(0x3A, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111});
  // Home, Page Up, Forward Delete, End, Page Down, Right, Left, Down, Up.
  tramo(0x4A, {115, 116, 117, 119, 121, 124, 123, 125, 126});
  tramo(0x64, {10});  // non-US backslash
  // Left Control, Shift, Option, Command; right Control, Shift, Option, Command.
  tramo(0xE0, {59, 56, 58, 55, 62, 60, 61, 54});
  if (n != t.size()) throw "the key table must have every entry";
  return t;
}();

// By usage, for a lookup without search; 0xFFFF where there is no key.
constexpr pl::CodigoDeTecla sinTecla = 0xFFFF;
constexpr std::array<pl::CodigoDeTecla, 256> teclaPorUso = [] {
  std::array<pl::CodigoDeTecla, 256> t{};
  t.fill(sinTecla);
  for (auto [uso, tecla] : tablaDeTeclas) {
    // The held-key bits are indexed by system key code, so a code of 128 or more would have no bit
    // to be released from.
    if (tecla >= 128) throw "held keys are kept in 128 bits";
    t[uso] = tecla;
  }
  return t;
}();

constexpr std::uint16_t usoDeRetorno = 0x28;
constexpr std::uint16_t usoDeTabulador = 0x2B;

// A double rounded half away from zero, when it is finite and fits in T.
template <class T>
std::optional<T> enteroRedondeado(double v) {
  const double r = std::round(v);
  if (!std::isfinite(r)) return std::nullopt;
  // The largest T as a double may round up past it; stay strictly below.
  if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
      r >= -static_cast<double>(std::numeric_limits<T>::min()))
    return std::nullopt;
  return static_cast<T>(r);
}

std::optional<std::int32_t> enteroTruncado(double v) {
  // Cuts toward zero, so what the caller has left keeps the sign of the motion: -1.75 gives -1 and
  // leaves -0.75.
  const double t = std::trunc(v);
  if (!std::isfinite(t) || t < -2147483648.0 || t >= 2147483648.0) return std::nullopt;
  return static_cast<std::int32_t>(t);
}

constexpr std::int64_t faseDelSistema(FaseDeDesplazamiento f) {
  switch (f) {
    case FaseDeDesplazamiento::ninguna:
      return 0;
    case FaseDeDesplazamiento::empieza:
      return 1;
    case FaseDeDesplazamiento::sigue:
      return 2;
    case FaseDeDesplazamiento::termina:
      return 4;
    case FaseDeDesplazamiento::cancelada:
      return 8;
    case FaseDeDesplazamiento::puedeEmpezar:
      return 128;
  }
  // Reached for a value outside the enumeration, which then counts as no phase.
  return 0;
}

// The UTF-16 units of one character given as UTF-8.
void anexarUtf16(std::string_view utf8, std::u16string& a) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto largo = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  while (i < largo) {
    UChar32 c;
    U8_NEXT(s, i, largo, c);
    // Malformed bytes become the replacement character; the macro has already moved past them, so
    // the loop ends.
    if (c < 0) c = 0xFFFD;
    if (U16_LENGTH(c) == 1) {
      a.push_back(static_cast<char16_t>(c));
    } else {
      // Above U+FFFF a character takes two units: U+1F600 is appended as D83D DE00.
      a.push_back(static_cast<char16_t>(U16_LEAD(c)));
      a.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
}

}  // namespace

InyectorDeEntrada::InyectorDeEntrada(pl::Rectangulo marco)
    : marco_(marco), fuente_(pl::FuenteDeEventos::crear(pl::EstadoDeFuente::sistemaHID)) {
  // The Mac's own mouse and keyboard stay live between injected events.
  if (fuente_) fuente_->fijarIntervaloDeSupresionLocal(0);
}

std::span<const InyectorDeEntrada::TeclaPorUso> InyectorDeEntrada::teclasPorUso() { return tablaDeTeclas; }

std::optional<pl::CodigoDeTecla> InyectorDeEntrada::teclaDelUso(std::uint16_t uso) {
  // The range check comes first because usages are 16 bits wide and the table has 256 entries.
  // Usage 0x28 gives key 36; 0x32 lies between two runs and gives nothing.
  if (uso >= teclaPorUso.size() || teclaPorUso[uso] == sinTecla) return std::nullopt;
  return teclaPorUso[uso];
}

std::uint64_t InyectorDeEntrada::banderasDe(Modificadores m) {
  std::uint64_t b = 0;
  if (m.contiene(Modificadores::mayusculas)) b |= pl::banderasDeEvento::mayusculas;
  if (m.contiene(Modificadores::control)) b |= pl::banderasDeEvento::control;
  if (m.contiene(Modificadores::opcion)) b |= pl::banderasDeEvento::opcion;
  if (m.contiene(Modificadores::comando)) b |= pl::banderasDeEvento::comando;
  return b;
}

bool InyectorDeEntrada::retirado() const {
  std::lock_guard bloqueo(candado_);
  return retirado_;
}

std::pair<double, double> InyectorDeEntrada::resto() const {
  std::lock_guard bloqueo(candado_);
  return {restoHorizontal_, restoVertical_};
}

// Posted at the HID tap, the point where hardware input enters, so the events take the same path
// as those of a real mouse or keyboard.
void InyectorDeEntrada::publicar(const pl::Evento& evento) { pl::publicarEvento(pl::UbicacionDeTap::hid, evento); }

// --- Pointer ------------------------------------------------------------

std::optional<pl::Punto> InyectorDeEntrada::puntoDe(float x, float y) const {
  // Not a number would pass the clamp below and poison every later delta.
  if (std::isnan(x) || std::isnan(y)) return std::nullopt;
  // Out-of-range fractions stick to the frame's edges. On a frame starting at -1920 and 1920 wide,
  // 0.25 lands at -1440 and 1.5 at 0.
  auto limitar = [](float v) { return v <= 0 ? 0.0 : v > 1 ? 1.0 : static_cast<double>(v); };
  const pl::Punto p{marco_.minX() + limitar(x) * marco_.anchoAbsoluto(),
                    marco_.minY() + limitar(y) * marco_.altoAbsoluto()};
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return p;
}

void InyectorDeEntrada::aplicarEvento(const EventoDeRaton& evento) {
  std::lock_guard bloqueo(candado_);
  if (retirado_) return;
  if (const auto* m = evento.como<EventoDeRaton::Mover>()) {
    if (auto p = puntoDe(m->x, m->y)) moverPuntero(*p);
  } else if (const auto* o = evento.como<EventoDeRaton::MoverEnOrden>()) {
    // The first numbered move has nothing to be compared with and is taken. Moves without a number
    // neither check nor change the last one.
    if (ultimoNumero_ && !EventoDeRaton::esMasNuevo(o->numero, *ultimoNumero_)) return;  // stale
    auto p = puntoDe(o->x, o->y);
    if (!p) return;
    // Recorded only once the point proved usable, so a move that is dropped for its coordinates
    // does not make others stale.
    ultimoNumero_ = o->numero;
    moverPuntero(*p);
  } else if (const auto* b = evento.como<EventoDeRaton::Boton>()) {
    boton(*b);
  } else if (const auto* r = evento.como<EventoDeRaton::Rueda>()) {
    rueda(*r);
  } else if (const auto* d = evento.como<EventoDeRaton::Desplazar>()) {
    desplazarConFases(*d);
  }
}

void InyectorDeEntrada::moverPuntero(pl::Punto a) {
  TipoDeEvento tipo = TipoDeEvento::ratonMovido;
  pl::BotonDeEvento boton = pl::BotonDeEvento::izquierdo;
  // One event can name one button, so with several down the left wins over the right, and the
  // right over the others.
  if (botonIzquierdoAbajo_) {
    tipo = TipoDeEvento::izquierdoArrastrado;
  } else if (botonDerechoAbajo_) {
    tipo = TipoDeEvento::derechoArrastrado;
    boton = pl::BotonDeEvento::derecho;
  } else if (otroBotonAbajo_) {
    tipo = TipoDeEvento::otroArrastrado;
    boton = pl::BotonDeEvento::central;
  }
  auto evento = pl::Evento::crearDeRaton(fuente_.get(), tipo, a, boton);
  if (!evento) return;
  if (otroBotonAbajo_ && tipo == TipoDeEvento::otroArrastrado)
    evento->fijarCampo(CampoDeEvento::numeroDeBoton, *otroBotonAbajo_);
  // The first move has no earlier place to measure from and goes out without deltas. Later ones
  // are rounded: from 100 to 103.6 is written as 4.
  if (ultimoLugar_) {
    // Both points lie in a finite frame; only an absurd one could give a
    // difference past 64 bits, which is then written as no motion.
    evento->fijarCampo(CampoDeEvento::deltaX, enteroRedondeado<std::int64_t>(a.x - ultimoLugar_->x).value_or(0));
    evento->fijarCampo(CampoDeEvento::deltaY, enteroRedondeado<std::int64_t>(a.y - ultimoLugar_->y).value_or(0));
  }
  // Reached only when the event was made; after a failure the next delta is measured from the last
  // place that was posted.
  ultimoLugar_ = a;
  publicar(*evento);
}

void InyectorDeEntrada::boton(const EventoDeRaton::Boton& b) {
  auto punto = puntoDe(b.x, b.y);
  const bool conLugar = punto.has_value();
  if (!conLugar) {
    // A press without a place is dropped; a release still goes out, where
    // the pointer is, or the button would stay down on the Mac.
    if (b.presionado) return;
    // A bare event carries the current pointer position. If none can be made, the last known place
    // stands in, or the frame's corner before any is known.
    auto blanco = pl::Evento::crear(fuente_.get());
    punto = blanco ? blanco->lugar() : ultimoLugar_.value_or(pl::Punto{marco_.minX(), marco_.minY()});
  }
  TipoDeEvento tipo;
  pl::BotonDeEvento botonDelSistema;
  switch (b.boton) {
    case BotonDeRaton::izquierdo:
      // The held state changes before the event is made, so it follows the viewer even if creation
      // fails below.
      botonIzquierdoAbajo_ = b.presionado;
      tipo = b.presionado ? TipoDeEvento::izquierdoAbajo : TipoDeEvento::izquierdoArriba;
      botonDelSistema = pl::BotonDeEvento::izquierdo;
      break;
    case BotonDeRaton::derecho:
      botonDerechoAbajo_ = b.presionado;
      tipo = b.presionado ? TipoDeEvento::derechoAbajo : TipoDeEvento::derechoArriba;
      botonDelSistema = pl::BotonDeEvento::derecho;
      break;
    default: {
      // The set holds all the extra buttons that are down, while otroBotonAbajo_ is the one drags
      // name: the latest pressed. With 2, 3 and 5 down in that order, drags name 5; releasing 5
      // hands over to 3, the highest left, while releasing 2 changes nothing.
      const auto numero = static_cast<std::size_t>(b.boton);
      otrosBotonesAbajo_.set(numero, b.presionado);
      if (b.presionado) {
        otroBotonAbajo_ = static_cast<std::int64_t>(numero);
      } else if (otrosBotonesAbajo_.none()) {
        otroBotonAbajo_.reset();
      } else if (otroBotonAbajo_ == static_cast<std::int64_t>(numero)) {
        // Another is still down: drags name that one.
        for (std::size_t n = 2; n < otrosBotonesAbajo_.size(); ++n)
          if (otrosBotonesAbajo_.test(n)) otroBotonAbajo_ = static_cast<std::int64_t>(n);
      }
      tipo = b.presionado ? TipoDeEvento::otroAbajo : TipoDeEvento::otroArriba;
      botonDelSistema = pl::BotonDeEvento::central;
      break;
    }
  }
  auto evento = pl::Evento::crearDeRaton(fuente_.get(), tipo, *punto, botonDelSistema);
  if (!evento) return;
  evento->fijarCampo(CampoDeEvento::numeroDeBoton, static_cast<std::int64_t>(b.boton));
  // A count sent by the viewer wins; 0 means it sent none, and the clicks are counted here.
  evento->fijarCampo(CampoDeEvento::estadoDeClic, b.clics != 0 ? b.clics : contarClics(*punto, b.presionado));
  publicar(*evento);
  // A release posted at a fallback place leaves the last known place alone, so the next delta does
  // not start from a substitute.
  if (conLugar) ultimoLugar_ = *punto;
}

std::int64_t InyectorDeEntrada::contarClics(pl::Punto en, bool abajo) {
  // A release repeats the count of its press, so both halves of a double click say 2.
  if (!abajo) return ultimoClic_ ? ultimoClic_->cuenta : 1;
  const auto ahora = pl::Reloj::ahora();
  std::int64_t cuenta = 1;
  if (ultimoClic_) {
    const std::chrono::duration<double> pasado = ahora - ultimoClic_->instante;
    const double distancia = std::hypot(en.x - ultimoClic_->lugar.x, en.y - ultimoClic_->lugar.y);
    // Time and distance are measured from the previous press, not the first of the series, so a
    // third quick press in place counts 3. Reaching either limit exactly starts again at 1.
    if (pasado.count() < tiempoDeClicMultiple && distancia < distanciaDeClicMultiple) cuenta = ultimoClic_->cuenta + 1;
  }
  ultimoClic_ = UltimoClic{ahora, en, cuenta};
  return cuenta;
}

// --- Scrolling ------------------------------------------------------------

void InyectorDeEntrada::rueda(const EventoDeRaton::Rueda& r) {
  const auto vertical = enteroRedondeado<std::int32_t>(r.dy);
  const auto horizontal = enteroRedondeado<std::int32_t>(r.dx);
  if (!vertical || !horizontal) return;
  // The vertical amount comes first because the system takes the axes in that order; the third
  // axis is unused.
  auto evento = pl::Evento::crearDeRueda(fuente_.get(), pl::UnidadDeDesplazamiento::pixel, 2, *vertical, *horizontal, 0);
  if (evento) publicar(*evento);
}

void InyectorDeEntrada::desplazarConFases(const EventoDeRaton::Desplazar& d) {
  // Worked on as copies, so an event dropped for an amount that does not fit leaves the stored
  // remainders untouched.
  double restoX = restoHorizontal_, restoY = restoVertical_;
  // A new gesture or a new momentum run starts from zero, so a fraction left by the previous one
  // does not leak into it.
  if (d.fase == FaseDeDesplazamiento::empieza || d.fase == FaseDeDesplazamiento::puedeEmpezar ||
      d.impulso == FaseDeImpulso::empieza) {
    restoX = 0;
    restoY = 0;
  }
  std::optional<std::int32_t> horizontal, vertical;
  pl::UnidadDeDesplazamiento unidades;
  if (d.continuo) {
    // Whole pixels go out and the fraction waits for the next event. Three steps of 0.75 make sums
    // of 0.75, 1.5 and 1.25, which post 0, 1 and 1 and leave 0.25.
    const double sumaX = restoX + static_cast<double>(d.dx);
    const double sumaY = restoY + static_cast<double>(d.dy);
    horizontal = enteroTruncado(sumaX);
    vertical = enteroTruncado(sumaY);
    if (!horizontal || !vertical) return;  // remainders stay as they were
    restoX = sumaX - *horizontal;
    restoY = sumaY - *vertical;
    unidades = pl::UnidadDeDesplazamiento::pixel;
  } else {
    // Line steps are rounded on their own and add nothing to the pixel remainders.
    horizontal = enteroRedondeado<std::int32_t>(d.dx);
    vertical = enteroRedondeado<std::int32_t>(d.dy);
    if (!horizontal || !vertical) return;
    unidades = pl::UnidadDeDesplazamiento::linea;
  }
  restoHorizontal_ = restoX;
  restoVertical_ = restoY;
  auto evento = pl::Evento::crearDeRueda(fuente_.get(), unidades, 2, *vertical, *horizontal, 0);
  if (!evento) return;
  evento->fijarCampo(CampoDeEvento::desplazamientoContinuo, d.continuo ? 1 : 0);
  // The event goes out even when both amounts are 0, since it may be the one that begins or ends
  // the gesture.
  evento->fijarCampo(CampoDeEvento::faseDeDesplazamiento, faseDelSistema(d.fase));
  // Passed on by its numeric value, unlike the phase above, so renumbering FaseDeImpulso would
  // change what applications receive.
  evento->fijarCampo(CampoDeEvento::faseDeImpulso, static_cast<std::int64_t>(d.impulso));
  publicar(*evento);
}

// --- Keys and text -----------------------------------------------------------

void InyectorDeEntrada::pulsarTecla(const EventoDeTecla& evento) {
  std::lock_guard bloqueo(candado_);
  if (retirado_) return;
  pulsar(evento.codigoHID, evento.presionada, evento.modificadores);
}

void InyectorDeEntrada::pulsar(std::uint16_t uso, bool presionada, Modificadores modificadores) {
  const auto tecla = teclaDelUso(uso);
  if (!tecla) return;
  auto evento = pl::Evento::crearDeTeclado(fuente_.get(), *tecla, presionada);
  if (!evento) return;
  // Marked by system key code and only once the event exists, so the release code knows which keys
  // to lift.
  teclasAbajo_.set(*tecla, presionada);
  // Set even when empty, so that the key carries the viewer's modifiers and not any the new event
  // started with.
  evento->fijarBanderas(banderasDe(modificadores));
  publicar(*evento);
}

void InyectorDeEntrada::publicarTrozo(std::u16string_view trozo) {
  for (bool abajo : {true, false}) {
    // Key code 0 is only a carrier: the attached text is what gets typed. The key is not marked as
    // held, because its release follows at once.
    auto evento = pl::Evento::crearDeTeclado(fuente_.get(), 0, abajo);
    if (!evento) continue;
    evento->fijarBanderas(0);
    evento->fijarTextoUnicode(trozo);
    publicar(*evento);
  }
}

void InyectorDeEntrada::escribirTexto(std::string_view texto) {
  std::lock_guard bloqueo(candado_);
  if (retirado_) return;
  // Declared outside the branch because texto is a view and goes on pointing into it for the rest
  // of the method.
  std::string saneado;
  if (!esUtf8Valido(texto)) {
    saneado = utf8Saneado(texto);
    texto = saneado;
  }
  std::u16string pendiente, unidades;
  auto vaciar = [&] {
    if (!pendiente.empty()) publicarTrozo(pendiente);
    pendiente.clear();
  };
  auto tecla = [&](std::uint16_t uso) {
    // Pending text goes out before the key, which keeps the order: "ab", Tab, "c" is posted as the
    // chunk "ab", the Tab press and release, then the chunk "c".
    vaciar();
    pulsar(uso, true, Modificadores{});
    pulsar(uso, false, Modificadores{});
  };
  paraCadaCaracter(texto, [&](std::string_view caracter) {
    // A carriage return and line feed that arrive as one character make a single Return.
    if (caracter == "\n" || caracter == "\r" || caracter == "\r\n") {
      tecla(usoDeRetorno);
    } else if (caracter == "\t") {
      tecla(usoDeTabulador);
    } else {
      unidades.clear();
      anexarUtf16(caracter, unidades);
      // A character is never split: one longer than a chunk goes alone.
      if (!pendiente.empty() && pendiente.size() + unidades.size() > unidadesPorTrozo) vaciar();
      pendiente += unidades;
    }
  });
  // Sends the tail, which no later character or key would push out.
  vaciar();
}

void InyectorDeEntrada::fijarBloqMayus(bool encendido) {
  std::lock_guard bloqueo(candado_);
  if (retirado_) return;
  // The qualification matters: the bare name would find this method again, which would call itself
  // with the lock already taken.
  zv::fijarBloqMayus(encendido);
}

// --- Release -------------------------------------------------------------

void InyectorDeEntrada::soltarTodo() {
  std::lock_guard bloqueo(candado_);
  if (retirado_) return;
  // Leaves the injector in use; later events are still accepted.
  soltarTodoBajoCandado();
}

void InyectorDeEntrada::retirar() {
  std::lock_guard bloqueo(candado_);
  if (retirado_) return;
  // Release and flag share one hold of the lock, so no press from another thread can slip in
  // between and stay down.
  soltarTodoBajoCandado();
  retirado_ = true;
}

// Expects the lock to be held by the caller. Keys go first, then buttons; click history, scroll
// remainders and the last move number are left as they are.
void InyectorDeEntrada::soltarTodoBajoCandado() {
  if (teclasAbajo_.any()) {
    std::string lista;
    for (std::size_t t = 0; t < teclasAbajo_.size(); ++t) {
      if (!teclasAbajo_.test(t)) continue;
      if (auto evento = pl::Evento::crearDeTeclado(fuente_.get(), static_cast<pl::CodigoDeTecla>(t), false)) {
        evento->fijarBanderas(0);
        publicar(*evento);
      }
      lista += lista.empty() ? "" : ", ";
      lista += std::to_string(t);
    }
    RegistroNucleo::diario().info("Teclas soltadas al terminar: [" + lista + "]");
    // Cleared as a whole, including a key whose release event could not be made, so a second call
    // does not repeat the releases.
    teclasAbajo_.reset();
  }
  if (!botonIzquierdoAbajo_ && otrosBotonesAbajo_.none() && !botonDerechoAbajo_) return;
  // Buttons go up where the pointer is now.
  auto blanco = pl::Evento::crear(fuente_.get());
  const pl::Punto aqui = blanco ? blanco->lugar() : ultimoLugar_.value_or(pl::Punto{marco_.minX(), marco_.minY()});
  // The event type already tells left from right, but the other buttons share one type and need
  // their number.
  auto soltar = [&](TipoDeEvento tipo, pl::BotonDeEvento boton, std::optional<std::int64_t> numero) {
    auto evento = pl::Evento::crearDeRaton(fuente_.get(), tipo, aqui, boton);
    if (!evento) return;
    if (numero) evento->fijarCampo(CampoDeEvento::numeroDeBoton, *numero);
    publicar(*evento);
  };
  if (botonIzquierdoAbajo_) {
    soltar(TipoDeEvento::izquierdoArriba, pl::BotonDeEvento::izquierdo, std::nullopt);
    botonIzquierdoAbajo_ = false;
  }
  for (std::size_t n = 2; n < otrosBotonesAbajo_.size(); ++n)
    if (otrosBotonesAbajo_.test(n)) soltar(TipoDeEvento::otroArriba, pl::BotonDeEvento::central, std::int64_t(n));
  otrosBotonesAbajo_.reset();
  otroBotonAbajo_.reset();
  if (botonDerechoAbajo_) {
    soltar(TipoDeEvento::derechoArriba, pl::BotonDeEvento::derecho, std::nullopt);
    botonDerechoAbajo_ = false;
  }
}

}  // namespace zv
