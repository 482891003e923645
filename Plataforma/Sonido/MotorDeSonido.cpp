/*
 * Mixes the connected sources of running engines into 16-bit stereo and hands microphone buffers
 * to their input taps, all on the thread of the caller. Engines enter a process-wide registry when
 * built and leave it when destroyed; a simulated cycle walks that registry, locking each engine in
 * turn. A source is heard once it is attached, then connected, and its engine started. Render and
 * tap blocks run with the registry and their engine locked, so they must not call that engine's
 * locking methods or create or destroy engines.
 */
#include "Plataforma/Sonido/MotorDeSonido.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace zv::plataforma {
namespace {

// Every engine alive, so that a device's I/O cycle finds those that play on
// it. Taken before an engine's own lock, never after.
struct Registro {
  // Guards the list and also keeps the engines in it alive during a cycle, since a destructor
  // needs it to remove its engine.
  std::mutex candado;
  std::vector<MotorDeSonido*> motores;
};

Registro& registro() {
  static Registro* r = new Registro;  // outlives static engines
  return *r;
}

ErrorDeSonido errorDeEstado(EstadoDeSonido codigo) {
  return {codigo, "No se ha podido completar la operación. (Error OSStatus " + std::to_string(codigo) + ".)"};
}

constexpr EstadoDeSonido valorDePropiedadNoValido = -10851;  // kAudioUnitErr_InvalidPropertyValue

// One sample of a rendered buffer as a 16-bit value.
std::int32_t muestra(const BuferPCMDeSonido& b, std::uint32_t cuadro, std::uint32_t canal) {
  const auto& f = b.formato();
  const std::uint32_t plano = f.intercalado() ? 0 : canal;
  const std::size_t indice = f.intercalado() ? std::size_t(cuadro) * f.canales() + canal : cuadro;
  if (const std::int16_t* enteros = b.datosEnteros16(plano)) return enteros[indice];
  const float x = b.datosFlotantes(plano)[indice];
  // NaN is the one value unequal to itself. It becomes silence here because clamping would let it
  // through to lround, which has no defined result for it.
  if (!(x == x)) return 0;
  // Full scale is symmetric: 1.0 gives 32767, -1.0 gives -32767, and 0.5 rounds up to 16384.
  return std::int32_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

// --- The output unit and the input node --------------------------------------

std::expected<void, ErrorDeSonido> UnidadDeSalidaDeSonido::fijarDispositivo(IdDeObjetoDeSonido id) {
  // Going back to the default output skips both the planned failure and the device check. The
  // hardware is queried before the engine's lock is taken, so the two locks are not nested.
  if (id != HardwareDeSonido::desconocido) {
    if (auto fallo = HardwareDeSonido::falloDeEleccionDeDispositivo()) return std::unexpected(*fallo);
    auto d = HardwareDeSonido::dispositivo(id);
    if (!d || d->flujosDeSalida == 0) return std::unexpected(errorDeEstado(valorDePropiedadNoValido));
  }
  std::lock_guard bloqueo(motor_.candado_);
  dispositivo_ = id;
  return {};
}

IdDeObjetoDeSonido UnidadDeSalidaDeSonido::dispositivo() const {
  std::lock_guard bloqueo(motor_.candado_);
  return dispositivo_;
}

FormatoDeSonido NodoDeEntradaDeSonido::formatoDeSalida(std::uint32_t) const {
  auto d = HardwareDeSonido::dispositivo(HardwareDeSonido::entradaPredeterminada());
  // The default input is looked up on each call, so the answer can change between calls; check it
  // with valido() before use.
  if (!d || d->flujosDeEntrada == 0 || d->canalesDeEntrada == 0 || !(d->frecuencia > 0))
    return FormatoDeSonido(FormatoComunDeSonido::flotante32, 0, 0, false);
  return FormatoDeSonido(FormatoComunDeSonido::flotante32, d->frecuencia, d->canalesDeEntrada, false);
}

void NodoDeEntradaDeSonido::instalarTap(std::uint32_t bus, std::uint32_t, const FormatoDeSonido&, BloqueDeTap bloque) {
  if (bus != 0) return;
  std::lock_guard bloqueo(motor_.candado_);
  // Replaces a tap already installed. The requested size and format are not applied: the block
  // gets buffers just as simularEntrada() receives them.
  tap_ = std::move(bloque);
}

void NodoDeEntradaDeSonido::quitarTap(std::uint32_t bus) {
  if (bus != 0) return;
  std::lock_guard bloqueo(motor_.candado_);
  tap_.reset();
}

bool NodoDeEntradaDeSonido::tieneTap(std::uint32_t bus) const {
  std::lock_guard bloqueo(motor_.candado_);
  return bus == 0 && tap_.has_value();
}

// --- The engine ----------------------------------------------------------------

MotorDeSonido::MotorDeSonido() {
  auto& r = registro();
  std::lock_guard bloqueo(r.candado);
  r.motores.push_back(this);
}

MotorDeSonido::~MotorDeSonido() {
  // Stopping first keeps a cycle that starts before the removal below from running this engine's
  // blocks.
  detener();
  auto& r = registro();
  std::lock_guard bloqueo(r.candado);
  std::erase(r.motores, this);
}

void MotorDeSonido::adjuntar(std::shared_ptr<NodoFuenteDeSonido> nodo) {
  std::lock_guard bloqueo(candado_);
  for (auto& f : fuentes_)
    if (f.nodo == nodo) return;
  fuentes_.push_back({std::move(nodo), false});
}

void MotorDeSonido::separar(const std::shared_ptr<NodoFuenteDeSonido>& nodo) {
  std::lock_guard bloqueo(candado_);
  std::erase_if(fuentes_, [&](const Fuente& f) { return f.nodo == nodo; });
}

void MotorDeSonido::conectarAlMezcladorPrincipal(const std::shared_ptr<NodoFuenteDeSonido>& nodo,
                                                 const FormatoDeSonido&) {
  std::lock_guard bloqueo(candado_);
  for (auto& f : fuentes_)
    if (f.nodo == nodo) f.conectada = true;
}

std::expected<void, ErrorDeSonido> MotorDeSonido::arrancar() {
  if (auto fallo = HardwareDeSonido::falloDeArranque()) return std::unexpected(*fallo);
  std::lock_guard bloqueo(candado_);
  // Starting a running engine keeps its sample clock; starting after a stop sets it back to 0.
  if (!enMarcha_) tiempoDeMuestra_ = 0;
  enMarcha_ = true;
  return {};
}

void MotorDeSonido::detener() {
  std::lock_guard bloqueo(candado_);
  enMarcha_ = false;
}

bool MotorDeSonido::enMarcha() const {
  std::lock_guard bloqueo(candado_);
  return enMarcha_;
}

// Adds one cycle to `mezcla`, which must hold two values per frame. The caller holds this engine's
// lock.
void MotorDeSonido::renderizar(std::uint32_t cuadros, std::vector<std::int32_t>& mezcla) {
  const MarcaDeTiempoDeSonido marca{
      .tiempoDeMuestra = tiempoDeMuestra_,
      .tiempoDeHost = std::uint64_t(tiempoDeMuestra_) * 1000,
      .velocidad = 1,
      .banderas = MarcaDeTiempoDeSonido::tiempoDeMuestraValido | MarcaDeTiempoDeSonido::tiempoDeHostValido};
  for (auto& fuente : fuentes_) {
    if (!fuente.conectada) continue;
    auto bufer = BuferPCMDeSonido::crear(fuente.nodo->formato(), cuadros);
    if (!bufer) continue;
    bufer->fijarLongitud(cuadros);
    auto buferes = bufer->buferes();
    ListaDeBuferesDeSonido lista{buferes};
    bool silencio = false;
    // A source that reports an error is left out of this cycle alone and is asked again in the
    // next.
    if (fuente.nodo->bloque()(silencio, marca, cuadros, lista) != estados::correcto) continue;
    // Mono plays on both sides: with one channel the last index is 0, so left and right read the
    // same sample.
    const std::uint32_t ultimo = bufer->formato().canales() - 1;
    for (std::uint32_t i = 0; i < cuadros; ++i)
      for (std::uint32_t c = 0; c < 2; ++c) mezcla[i * 2 + c] += muestra(*bufer, i, std::min(c, ultimo));
  }
  // The clock advances even when sources fail or none is connected. After a first cycle of 512
  // frames the next mark reads 512.
  tiempoDeMuestra_ += cuadros;
}

std::optional<std::vector<std::int16_t>> MotorDeSonido::simularSalida(IdDeObjetoDeSonido dispositivo,
                                                                      std::uint32_t cuadros) {
  if (!HardwareDeSonido::dispositivo(dispositivo)) return std::nullopt;
  const auto predeterminada = HardwareDeSonido::salidaPredeterminada();
  std::vector<std::int32_t> mezcla(std::size_t(cuadros) * 2, 0);
  bool alguno = false;
  {
    auto& r = registro();
    std::lock_guard bloqueo(r.candado);
    for (auto* m : r.motores) {
      std::lock_guard delMotor(m->candado_);
      if (!m->enMarcha_) continue;
      // Resolved anew in each cycle, so an engine without a chosen device follows a change of
      // default output while running.
      const auto destino = m->salida_.dispositivo_ != HardwareDeSonido::desconocido ? m->salida_.dispositivo_
                                                                                    : predeterminada;
      if (destino != dispositivo) continue;
      alguno = true;
      m->renderizar(cuadros, mezcla);
    }
  }
  if (!alguno) return std::nullopt;
  std::vector<std::int16_t> salida(mezcla.size());
  // Clipping waits until all engines are summed in 32 bits: 30000 + 10000 - 20000 gives 20000,
  // while 30000 + 10000 alone ends at 32767.
  for (std::size_t i = 0; i < mezcla.size(); ++i) salida[i] = std::int16_t(std::clamp(mezcla[i], -32768, 32767));
  return salida;
}

std::size_t MotorDeSonido::simularEntrada(const BuferPCMDeSonido& bufer) {
  std::size_t entregas = 0;
  auto& r = registro();
  std::lock_guard bloqueo(r.candado);
  for (auto* m : r.motores) {
    std::lock_guard delMotor(m->candado_);
    // An engine that is stopped or has no tap is skipped and not counted.
    if (!m->enMarcha_ || !m->entrada_.tap_) continue;
    (*m->entrada_.tap_)(bufer);
    ++entregas;
  }
  return entregas;
}

}  // namespace zv::plataforma
