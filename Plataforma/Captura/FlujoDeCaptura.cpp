/*
 * Turns changes on one display into a rate-limited series of screen samples, and passes sound
 * samples on. Observers report changed areas, which are noted under candado_ and lead to one
 * pending frame request; componer then runs on cola_, draws into a pooled buffer and posts the
 * sample to the output's own queue. One interval later a quiet check may post an idle sample. The
 * helpers that expect candado_ to be held do not take it themselves, and the mutex is not
 * recursive, so it must be released before calling a method that locks it.
 */
#include "Plataforma/Captura/FlujoDeCaptura.h"

#include <algorithm>
#include <cmath>

#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/Captura/EstadoDeCaptura.h"
#include "Plataforma/Pantallas/Pantallas.h"

namespace zv::plataforma {
namespace {

// Changed areas kept apart before anotarZona folds them into one bounding rectangle, which keeps
// the list short however many changes arrive between frames.
constexpr std::size_t zonasAntesDeUnir = 16;
// Frames of the configuration before an update that still arrive.
constexpr int cuadrosTrasActualizar = 2;

// Minimum time between frames, in whole nanoseconds. A value of 1 with scale 30 gives 33,333,333
// ns; an invalid, zero or negative time falls back to a sixtieth of a second, which also keeps the
// division away from a zero scale.
Duracion intervalo(const ConfiguracionDelFlujo& c) {
  const auto& t = c.intervaloMinimo;
  if (!t.valido || t.valor <= 0 || t.escala <= 0) return std::chrono::nanoseconds(1'000'000'000 / 60);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(t.valor) * 1e9 / t.escala));
}

bool tamanoValido(const ConfiguracionDelFlujo& c) {
  return c.ancho >= 1 && c.alto >= 1 && c.ancho <= ladoMaximoDePantalla && c.alto <= ladoMaximoDePantalla &&
         (c.formatoDePixel == formatoDePixel::bgra || c.formatoDePixel == formatoDePixel::l10r);
}

// An area of the display's pixels in the frame's pixels, whole pixels
// outwards and widened by what a scaling filter reads around a pixel,
// inside the frame.
Rectangulo enCuadro(const Rectangulo& zona, double ex, double ey, int ancho, int alto) {
  // At a scale of 1 pixels map one to one and need no margin. At ex 0.5, an area from x 10 to 15
  // runs from floor(5) - 2 = 3 to ceil(7.5) + 2 = 10, so it is 7 wide before clipping.
  const double margen = ex == 1 && ey == 1 ? 0 : 2;
  const double x0 = std::floor(zona.x * ex) - margen, y0 = std::floor(zona.y * ey) - margen;
  const double x1 = std::ceil(zona.maxX() * ex) + margen, y1 = std::ceil(zona.maxY() * ey) + margen;
  return Rectangulo{x0, y0, x1 - x0, y1 - y0}.interseccion({0, 0, double(ancho), double(alto)});
}

}  // namespace

std::shared_ptr<FlujoDeCaptura> FlujoDeCaptura::crear(FiltroDeContenido filtro, ConfiguracionDelFlujo configuracion,
                                                      std::weak_ptr<DelegadoDelFlujo> delegado) {
  // The stream must be owned by a shared_ptr, because its callbacks are built from weak_from_this.
  // The constructor is private, which rules out make_shared.
  auto f = std::shared_ptr<FlujoDeCaptura>(
      new FlujoDeCaptura(std::move(filtro), std::move(configuracion), std::move(delegado)));
  detalle::registrarFlujo(f);
  return f;
}

FlujoDeCaptura::FlujoDeCaptura(FiltroDeContenido filtro, ConfiguracionDelFlujo configuracion,
                               std::weak_ptr<DelegadoDelFlujo> delegado)
    : filtro_(std::move(filtro)), configuracion_(std::move(configuracion)), delegado_(std::move(delegado)) {}

// The callbacks hold only weak references, so they can no longer reach the stream here; the
// registrations and the timer still have to be withdrawn.
FlujoDeCaptura::~FlujoDeCaptura() {
  dejarDeObservar();
  if (temporizador_) Reloj::cancelar(temporizador_);
}

void FlujoDeCaptura::agregarSalida(std::weak_ptr<SalidaDelFlujo> salida, TipoDeSalida tipo, ColaSerial cola) {
  if (auto f = detalle::debeFallarCaptura(PasoDeCaptura::agregarSalida)) throw ErrorDeScreenCaptureKit(*f);
  std::lock_guard bloqueo(candado_);
  // One output per type: a later one replaces the earlier. Samples already queued carry their own
  // copy of the destination and still go to the old output.
  std::erase_if(salidas_, [tipo](const Salida& s) { return s.tipo == tipo; });
  salidas_.push_back({std::move(salida), tipo, std::move(cola)});
}

Asincrono<void> FlujoDeCaptura::iniciar() {
  if (auto f = detalle::debeFallarCaptura(PasoDeCaptura::iniciar)) throw ErrorDeScreenCaptureKit(*f);
  if (const auto r = SimulacionDeCaptura::retardoDeInicio(); r > Duracion{0}) {
    // Holds a strong reference for the length of the wait, during which the caller may let go of
    // the stream.
    auto yo = shared_from_this();
    co_await dormir(r);
  }
  {
    // The state is checked after the delay, so a change made while waiting counts.
    std::lock_guard bloqueo(candado_);
    if (corriendo_) throw ErrorDeScreenCaptureKit(errorDeCaptura::estadoParaIniciar);
    // Nothing here clears this flag, so a stream stopped by the system cannot be started again,
    // unlike one stopped through detener.
    if (detenidoPorElSistema_) throw ErrorDeScreenCaptureKit(errorDeCaptura::falloAlIniciar);
    if (!tamanoValido(configuracion_)) throw ErrorDeScreenCaptureKit(errorDeCaptura::parametroInvalido);
  }
  // Outside the block above because filtro() takes candado_ itself, as observar() does.
  if (!Pantallas::estaActiva(filtro().pantalla.id)) throw ErrorDeScreenCaptureKit(errorDeCaptura::sinFuente);
  observar();
  std::lock_guard bloqueo(candado_);
  // Must come before marcar, which ignores a stream that is not running. Changes reported between
  // observar and this point are dropped, but the first frame is marked whole and so covers them.
  corriendo_ = true;
  marcar(std::nullopt);
  co_return;
}

Asincrono<void> FlujoDeCaptura::detener() {
  if (auto f = detalle::debeFallarCaptura(PasoDeCaptura::detener)) throw ErrorDeScreenCaptureKit(*f);
  if (const auto r = SimulacionDeCaptura::retardoDeDetencion(); r > Duracion{0}) {
    auto yo = shared_from_this();
    co_await dormir(r);
  }
  {
    std::lock_guard bloqueo(candado_);
    if (!corriendo_) throw ErrorDeScreenCaptureKit(errorDeCaptura::estadoParaDetener);
    // Outputs, filter and configuration stay in place, so the stream can be started again.
    detenerBloqueado();
  }
  dejarDeObservar();
  co_return;
}

Asincrono<void> FlujoDeCaptura::actualizarFiltro(FiltroDeContenido filtro) {
  if (auto f = detalle::debeFallarCaptura(PasoDeCaptura::actualizarFiltro)) throw ErrorDeScreenCaptureKit(*f);
  std::lock_guard bloqueo(candado_);
  filtro_ = std::move(filtro);
  ++actualizacionesDeFiltro_;
  // A different exclusion list can alter the picture anywhere, so the whole frame is redrawn. On a
  // stopped stream this does nothing, and iniciar marks everything later.
  marcar(std::nullopt);
  co_return;
}

Asincrono<void> FlujoDeCaptura::actualizarConfiguracion(ConfiguracionDelFlujo configuracion) {
  if (auto f = detalle::debeFallarCaptura(PasoDeCaptura::actualizarConfiguracion)) throw ErrorDeScreenCaptureKit(*f);
  if (!tamanoValido(configuracion)) throw ErrorDeScreenCaptureKit(errorDeCaptura::parametroInvalido);
  std::lock_guard bloqueo(candado_);
  // A stopped stream, or one that has had no frame yet, has nothing in flight and skips this.
  if (corriendo_ && ultimoCuadro_) {
    // What the system already has in flight still comes out as it was.
    configuracionVieja_ = configuracion_;
    cuadrosViejos_ = cuadrosTrasActualizar;
  }
  configuracion_ = std::move(configuracion);
  ++actualizacionesDeConfiguracion_;
  marcar(std::nullopt);
  co_return;
}

FiltroDeContenido FlujoDeCaptura::filtro() const {
  std::lock_guard bloqueo(candado_);
  return filtro_;
}

ConfiguracionDelFlujo FlujoDeCaptura::configuracion() const {
  std::lock_guard bloqueo(candado_);
  return configuracion_;
}

bool FlujoDeCaptura::corriendo() const {
  std::lock_guard bloqueo(candado_);
  return corriendo_;
}

bool FlujoDeCaptura::tieneSalida(TipoDeSalida tipo) const {
  std::lock_guard bloqueo(candado_);
  return salidaDe(tipo).has_value();
}

int FlujoDeCaptura::actualizacionesDeFiltro() const {
  std::lock_guard bloqueo(candado_);
  return actualizacionesDeFiltro_;
}

int FlujoDeCaptura::actualizacionesDeConfiguracion() const {
  std::lock_guard bloqueo(candado_);
  return actualizacionesDeConfiguracion_;
}

int FlujoDeCaptura::cuadrosEntregados() const {
  std::lock_guard bloqueo(candado_);
  return entregados_;
}

int FlujoDeCaptura::cuadrosEnEspera() const {
  std::lock_guard bloqueo(candado_);
  return enEspera_;
}

// Does not look at corriendo_, so a stopped stream delivers too. True means the sample was queued;
// an output released before its turn does not receive it.
bool FlujoDeCaptura::entregar(std::shared_ptr<const MuestraDeCaptura> muestra, TipoDeSalida tipo) {
  std::optional<Salida> s;
  {
    std::lock_guard bloqueo(candado_);
    s = salidaDe(tipo);
  }
  if (!s) return false;
  enviar(*s, std::move(muestra));
  return true;
}

void FlujoDeCaptura::detenerPorElSistema(const ErrorDeScreenCaptureKit& error) {
  {
    std::lock_guard bloqueo(candado_);
    // Of two stops that coincide, the second finds the stream already stopped and leaves, so the
    // delegate is told once.
    if (!corriendo_) return;
    detenerBloqueado();
    detenidoPorElSistema_ = true;
  }
  dejarDeObservar();
  std::weak_ptr<FlujoDeCaptura> debil = weak_from_this();
  cola_.async([debil, error] {
    auto f = debil.lock();
    if (!f) return;
    std::shared_ptr<DelegadoDelFlujo> d;
    {
      std::lock_guard bloqueo(f->candado_);
      // The delegate is resolved under the lock but called after it is released, so it may call
      // back into the stream.
      d = f->delegado_.lock();
    }
    if (d) d->flujoDetenido(*f, error);
  });
}

// --- The system's side ---------------------------------------------------------

void FlujoDeCaptura::alCambiarContenido(const CambioDeContenido& cambio) {
  // A unique_lock, since detenerPorElSistema takes the same mutex and this one must be let go
  // first.
  std::unique_lock bloqueo(candado_);
  if (!corriendo_ || cambio.pantalla != filtro_.pantalla.id) return;
  if (cambio.desaparecio) {
    bloqueo.unlock();
    detenerPorElSistema(ErrorDeScreenCaptureKit(errorDeCaptura::sinFuente));
    return;
  }
  marcar(cambio.zona);
}

// Converts window areas from global points to the display's own pixels. With the display at x 1440
// and 2 pixels per point, an area at x 1500, 100 wide, becomes local x 60, then pixel x 120, 200
// wide. Parts outside the display are cut off.
void FlujoDeCaptura::alCambiarVentanas(const std::vector<Rectangulo>& zonas) {
  IdDePantalla id;
  {
    std::lock_guard bloqueo(candado_);
    if (!corriendo_) return;
    id = filtro_.pantalla.id;
  }
  const auto limites = Pantallas::limites(id);
  const auto modo = Pantallas::modoActual(id);
  // Also guards the division below against a zero width.
  if (!modo || modo->ancho == 0) return;
  const double escala = static_cast<double>(modo->anchoEnPixeles) / static_cast<double>(modo->ancho);
  std::vector<Rectangulo> enPixeles;
  for (const auto& z : zonas) {
    const auto parte = z.interseccion(limites);
    if (parte.vacio()) continue;
    const auto local = parte.desplazado(-limites.x, -limites.y);
    enPixeles.push_back({local.x * escala, local.y * escala, local.ancho * escala, local.alto * escala});
  }
  if (enPixeles.empty()) return;
  // One change of the windows, one frame.
  std::lock_guard bloqueo(candado_);
  // Checked again because the lock was released while the display was being queried.
  if (!corriendo_) return;
  for (const auto& z : enPixeles) anotarZona(z);
  ++generacion_;
  pedirCuadro();
}

void FlujoDeCaptura::recibirSonido(const std::shared_ptr<const MuestraDeSonido>& sonido, bool deEsteProceso) {
  std::optional<Salida> s;
  {
    std::lock_guard bloqueo(candado_);
    if (!corriendo_ || !configuracion_.capturarSonido) return;
    if (deEsteProceso && configuracion_.excluirSonidoDeEsteProceso) return;
    // Copied under the lock so that it can be used after release, even if agregarSalida replaces
    // it meanwhile.
    s = salidaDe(TipoDeSalida::sonido);
  }
  if (s) enviar(*s, MuestraDeCaptura::deSonido(sonido));
}

// --- With the lock held ----------------------------------------------------------

void FlujoDeCaptura::marcar(std::optional<Rectangulo> zona) {
  if (!corriendo_) return;
  // Makes quiet checks scheduled for earlier frames void, since they compare this number.
  ++generacion_;
  // No area means the whole display, which makes the separate areas redundant.
  if (!zona) {
    todoSucio_ = true;
    sucio_.clear();
  } else {
    anotarZona(*zona);
  }
  pedirCuadro();
}

void FlujoDeCaptura::anotarZona(const Rectangulo& zona) {
  if (todoSucio_ || zona.vacio()) return;
  if (sucio_.size() < zonasAntesDeUnir) {
    sucio_.push_back(zona);
    return;
  }
  // With 16 areas stored, the 17th merges them all into one rectangle and the list can grow again
  // from there. The result may cover unchanged pixels but leaves no changed one out.
  Rectangulo u = zona;
  for (const auto& z : sucio_) u = u.unidoCon(z);
  sucio_ = {u};
}

void FlujoDeCaptura::pedirCuadro() {
  // One request at a time: later changes only add to the dirty areas, and the pending frame picks
  // them up.
  if (cuadroPedido_ || !corriendo_) return;
  cuadroPedido_ = true;
  const auto c = cuadrosViejos_ > 0 && configuracionVieja_ ? *configuracionVieja_ : configuracion_;
  const auto ahora = Reloj::ahora();
  // With a 16 ms interval and the last frame due at 100, a change at 105 waits 11 ms. A change at
  // 130 gives a negative wait, so the frame is due now, as is the very first one.
  const Duracion espera = ultimoCuadro_ ? *ultimoCuadro_ + intervalo(c) - ahora : Duracion::zero();
  cuadroDebido_ = espera > Duracion::zero() ? ahora + espera : ahora;
  std::weak_ptr<FlujoDeCaptura> debil = weak_from_this();
  auto trabajo = [debil] {
    if (auto f = debil.lock()) f->componer();
  };
  if (espera <= Duracion::zero())
    cola_.async(std::move(trabajo));
  else
    temporizador_ = cola_.despuesDe(espera, std::move(trabajo));
}

void FlujoDeCaptura::detenerBloqueado() {
  corriendo_ = false;
  // The cancelled timer will not run componer, which normally clears this. Left set, it would make
  // pedirCuadro refuse every frame after a restart.
  cuadroPedido_ = false;
  if (temporizador_) Reloj::cancelar(temporizador_);
  temporizador_ = 0;
  sucio_.clear();
  todoSucio_ = false;
}

// Returns a buffer that fits the configuration, or null when the pool is full or creation fails.
// Buffers of another size or format leave the pool; a client still holding one keeps it alive
// through its own reference.
std::shared_ptr<BuferDePixeles> FlujoDeCaptura::buferLibre(const ConfiguracionDelFlujo& c) {
  std::erase_if(buferes_, [&](const std::shared_ptr<BuferDePixeles>& b) {
    return b->ancho() != c.ancho || b->alto() != c.alto || b->formato() != c.formatoDePixel;
  });
  // A count of 1 means only the pool holds it. The returned copy raises the count, so the buffer
  // is not handed out again until the sample and client drop it.
  for (const auto& b : buferes_)
    if (b.use_count() == 1) return b;
  if (static_cast<int>(buferes_.size()) >= std::max(1, c.profundidadDeCola)) return nullptr;
  auto b = BuferDePixeles::crear(c.ancho, c.alto, c.formatoDePixel);
  if (b) buferes_.push_back(b);
  return b;
}

std::optional<FlujoDeCaptura::Salida> FlujoDeCaptura::salidaDe(TipoDeSalida tipo) const {
  for (const auto& s : salidas_)
    if (s.tipo == tipo) return s;
  return std::nullopt;
}

// --- On the stream's queue -------------------------------------------------------

void FlujoDeCaptura::componer() {
  std::shared_ptr<BuferDePixeles> bufer;
  ConfiguracionDelFlujo c;
  FiltroDeContenido filtro;
  std::optional<Salida> salida;
  bool todo = false;
  std::vector<Rectangulo> zonas;
  {
    std::lock_guard bloqueo(candado_);
    cuadroPedido_ = false;
    temporizador_ = 0;
    // A stop may have come after this work was queued.
    if (!corriendo_) return;
    const bool viejo = cuadrosViejos_ > 0 && configuracionVieja_;
    c = viejo ? *configuracionVieja_ : configuracion_;
    // Taken before the dirty areas are consumed, so that without a buffer they remain for the
    // retry.
    bufer = buferLibre(c);
    if (!bufer) {
      // Every buffer is held by the client: try again an interval later.
      ++enEspera_;
      // Counting from now makes the retry wait a full interval; the old time could already be past
      // and would retry at once, over and over.
      ultimoCuadro_ = Reloj::ahora();
      pedirCuadro();
      return;
    }
    if (viejo) {
      // The new configuration still owes a whole frame.
      if (--cuadrosViejos_ == 0) configuracionVieja_.reset();
      todo = true;
    } else {
      // Takes the pending areas and leaves the list empty. The lock is not held while drawing, so
      // changes noted meanwhile collect for the next frame.
      todo = todoSucio_;
      zonas = std::move(sucio_);
      sucio_.clear();
      todoSucio_ = false;
    }
    filtro = filtro_;
    salida = salidaDe(TipoDeSalida::pantalla);
  }

  auto lectura = ContenidoDePantallas::leer(filtro.pantalla.id);
  if (!lectura) return;  // the display is gone; its notice stops the stream
  std::vector<IdDeVentana> excluidas;
  for (const auto& v : filtro.excluidas) excluidas.push_back(v.id);
  const auto ventanas = RegistroDeVentanas::ventanas();
  // Frame pixels per display pixel on each axis: a 1280 wide frame of a 2560 pixel display gives
  // 0.5.
  const double ex = double(c.ancho) / lectura->pixeles().ancho();
  const double ey = double(c.alto) / lectura->pixeles().alto();
  const double escala = lectura->escala();
  std::optional<std::vector<Rectangulo>> cambiadas;
  if (!todo) {
    cambiadas.emplace();
    for (const auto& z : zonas)
      if (auto r = enCuadro(z, ex, ey, c.ancho, c.alto); !r.vacio()) cambiadas->push_back(r);
  }
  composicion_.componer(*lectura, ventanas, excluidas, cambiadas, bufer);
  // Ends the read once the drawing is done, before the sample is built and sent.
  lectura.reset();
  if (!cambiadas) cambiadas = std::vector<Rectangulo>{{0, 0, double(c.ancho), double(c.alto)}};

  const Rectangulo contenido{0, 0, double(c.ancho), double(c.alto)};
  const auto ahora = Reloj::ahora();
  auto muestra = MuestraDeCaptura::deImagen(
      std::move(bufer), adjuntosDeCuadro(EstadoDeCuadro::completo, std::move(*cambiadas), contenido, escala),
      TiempoCM::crear(ahora.time_since_epoch().count(), 1'000'000'000));

  std::uint64_t generacion;
  Duracion espera;
  {
    std::lock_guard bloqueo(candado_);
    // Set before pedirCuadro below, which counts from it. A frame due at 100 and finished at 108
    // puts the next at 116 with a 16 ms interval, not 124.
    ultimoCuadro_ = cuadroDebido_;
    ++entregados_;
    generacion = generacion_;
    espera = intervalo(c);
    // Frames owed in the old configuration are requested even if the picture is still.
    if (cuadrosViejos_ > 0 || configuracionVieja_)
      pedirCuadro();
    else if (todoSucio_ || !sucio_.empty())
      pedirCuadro();
  }
  if (salida) enviar(*salida, std::move(muestra));
  std::weak_ptr<FlujoDeCaptura> debil = weak_from_this();
  cola_.despuesDe(espera, [debil, generacion] {
    if (auto f = debil.lock()) f->comprobarQuietud(generacion);
  });
}

void FlujoDeCaptura::comprobarQuietud(std::uint64_t generacion) {
  std::optional<Salida> salida;
  {
    std::lock_guard bloqueo(candado_);
    // Any change since the frame, or a frame already requested, means the picture is not at rest.
    if (!corriendo_ || generacion_ != generacion || cuadroPedido_) return;
    salida = salidaDe(TipoDeSalida::pantalla);
  }
  if (salida) enviar(*salida, MuestraDeCaptura::deImagen(nullptr, adjuntosDeCuadro(EstadoDeCuadro::inactivo)));
}

// Both ends are held weakly while queued and strongly during the call. Stopping does not recall
// samples already queued.
void FlujoDeCaptura::enviar(const Salida& salida, std::shared_ptr<const MuestraDeCaptura> muestra) {
  std::weak_ptr<FlujoDeCaptura> debil = weak_from_this();
  salida.cola.async([debil, destino = salida.salida, tipo = salida.tipo, muestra = std::move(muestra)] {
    auto f = debil.lock();
    auto s = destino.lock();
    if (f && s) s->flujo(*f, muestra, tipo);
  });
}

void FlujoDeCaptura::observar() {
  std::weak_ptr<FlujoDeCaptura> debil = weak_from_this();
  // Weak captures keep these registrations from extending the stream's life, which would stop its
  // destructor from running.
  const auto contenido = ContenidoDePantallas::observar([debil](const CambioDeContenido& c) {
    if (auto f = debil.lock()) f->alCambiarContenido(c);
  });
  const auto ventanas = RegistroDeVentanas::observar([debil](const std::vector<Rectangulo>& z) {
    if (auto f = debil.lock()) f->alCambiarVentanas(z);
  });
  std::uint64_t viejoContenido, viejoVentanas;
  {
    std::lock_guard bloqueo(candado_);
    // Swapping under the lock leaves one registered pair if two starts overlap; the replaced ids
    // are withdrawn after release, because the callbacks take candado_ too.
    viejoContenido = std::exchange(observadorDeContenido_, contenido);
    viejoVentanas = std::exchange(observadorDeVentanas_, ventanas);
  }
  if (viejoContenido) ContenidoDePantallas::dejarDeObservar(viejoContenido);
  if (viejoVentanas) RegistroDeVentanas::dejarDeObservar(viejoVentanas);
}

void FlujoDeCaptura::dejarDeObservar() {
  std::uint64_t contenido, ventanas;
  {
    std::lock_guard bloqueo(candado_);
    // Zero means not registered. Taking the ids out by exchange lets the destructor repeat this
    // after a stop without withdrawing them twice.
    contenido = std::exchange(observadorDeContenido_, 0);
    ventanas = std::exchange(observadorDeVentanas_, 0);
  }
  if (contenido) ContenidoDePantallas::dejarDeObservar(contenido);
  if (ventanas) RegistroDeVentanas::dejarDeObservar(ventanas);
}

}  // namespace zv::plataforma
