/*
 * Runs a video encoder behind a queue served by one thread per session. codificarCuadro and
 * completarCuadros push a Pedido; bucle pops it, and procesar converts the picture, feeds the
 * library and answers the request's handler, through entregar when there is output. candado guards
 * the queue, flags and properties, candadoDelMotor the library side; where both are needed,
 * candadoDelMotor is taken first. Handlers run with candadoDelMotor held and candado free, so they
 * can submit more frames.
 */
#include "Plataforma/Video/SesionDeCompresion.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Plataforma/Video/Compresor.h"
#include "Plataforma/Video/ConversorDeColor.h"
#include "Plataforma/Video/SimulacionDeVideo.h"

namespace zv::plataforma {
namespace {

// Frames waiting beyond the one being compressed before a caller waits.
constexpr std::size_t colaMaxima = 2;

// codificarCuadro refuses a null picture, so a frame can never be mistaken for a drain request.
struct Pedido {
  std::shared_ptr<BuferDePixeles> imagen;  // none: drain the library
  TiempoCM presentacion;
  bool forzarClave = false;
  ManejadorDeCompresion manejador;
};

// A bool or a string gives none, so true is refused where a rate is expected instead of counting
// as 1.
std::optional<double> numero(const ValorDePropiedadDeVideo& v) {
  if (auto e = std::get_if<std::int64_t>(&v)) return static_cast<double>(*e);
  if (auto d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

}  // namespace

// Shared by the session object and its thread, so a thread detached by invalidar still has its
// state after the session object is gone. ancho, alto and tipo are set before the thread starts
// and never change, which is why they are read without a lock.
struct SesionDeCompresion::Interno {
  std::int32_t ancho = 0;
  std::int32_t alto = 0;
  TipoDeCodec tipo = TipoDeCodec::h264;

  mutable std::mutex candado;
  // One condition serves three waits: bucle for work, codificarCuadro for room, completarCuadros
  // for idleness. Hence notify_all, since notify_one could wake the wrong waiter.
  std::condition_variable cambio;
  std::map<std::string, ValorDePropiedadDeVideo, std::less<>> propiedades;
  bool tasasCambiadas = false;
  std::deque<Pedido> cola;
  bool ocupado = false;
  bool invalidada = false;
  std::thread::id idDelHilo;

  std::mutex candadoDelHilo;
  std::thread hilo;

  // The library side, under candadoDelMotor (the session's thread, or
  // preparation on the caller's).
  std::mutex candadoDelMotor;
  std::unique_ptr<Compresor> compresor;
  std::shared_ptr<const DescripcionDeFormato> formato;
  ConversorDeColor conversor;
  // Requests given to the library and not yet answered, keyed by a number from siguientePts,
  // because output may come back late or in another order.
  std::map<std::int64_t, Pedido> enVuelo;
  std::int64_t siguientePts = 0;

  AjustesDelCompresor ajustes() const;  // with candado held
  EstadoDeVideo abrirMotor();           // with candadoDelMotor held
  void procesar(Pedido& pedido);
  void vaciar();
  void entregar(const Compresor::Salida& salida);
  void bucle();
};

// Builds the library's settings from the properties set so far, with a default for each absent
// one. The std::get calls cannot throw because fijarPropiedad stores only values of the type their
// key expects.
AjustesDelCompresor SesionDeCompresion::Interno::ajustes() const {
  AjustesDelCompresor a;
  a.tipo = tipo;
  a.ancho = ancho;
  a.alto = alto;
  a.perfil = tipo == TipoDeCodec::h264 ? PerfilDeCompresion::h264Alto : PerfilDeCompresion::hevcPrincipal;
  auto booleano = [&](std::string_view k, bool porDefecto) {
    auto i = propiedades.find(k);
    return i == propiedades.end() ? porDefecto : std::get<bool>(i->second);
  };
  auto num = [&](std::string_view k) {
    auto i = propiedades.find(k);
    return i == propiedades.end() ? 0.0 : numero(i->second).value_or(0);
  };
  a.tiempoReal = booleano(claveDeCompresion::tiempoReal, false);
  a.reordenar = booleano(claveDeCompresion::permitirReordenar, true);
  a.priorizarVelocidad = booleano(claveDeCompresion::priorizarVelocidad, false);
  if (auto i = propiedades.find(claveDeCompresion::perfilYNivel); i != propiedades.end()) {
    const auto& p = std::get<std::string>(i->second);
    if (p == perfilYNivel::hevcPrincipal444) a.perfil = PerfilDeCompresion::hevc444;
    if (p == perfilYNivel::hevcPrincipal44410) a.perfil = PerfilDeCompresion::hevc44410;
  }
  a.intervaloDeClave = static_cast<std::int64_t>(num(claveDeCompresion::intervaloMaximoDeClave));
  a.duracionEntreClaves = num(claveDeCompresion::duracionMaximaEntreClaves);
  a.tasaMedia = static_cast<std::int64_t>(num(claveDeCompresion::tasaMedia));
  if (auto i = propiedades.find(claveDeCompresion::limitesDeTasa); i != propiedades.end()) {
    // Only the first pair is used: {250000, 1, 900000, 5} gives 250000 and 1. fijarPropiedad
    // guarantees at least two entries.
    const auto& l = std::get<std::vector<double>>(i->second);
    a.limiteBytes = l[0];
    a.limiteSegundos = l[1];
  }
  a.cuadrosPorSegundo = num(claveDeCompresion::cuadrosEsperados);
  a.bt709 = propiedades.contains(claveDeCompresion::matrizYCbCr);
  return a;
}

// Does nothing while a library is open, so properties other than rates wait for the next opening,
// after vaciar has closed it. compresor is assigned last: if opening or the format description
// fails it stays null and the next call tries again.
EstadoDeVideo SesionDeCompresion::Interno::abrirMotor() {
  if (compresor) return 0;
  AjustesDelCompresor a;
  {
    std::lock_guard bloqueo(candado);
    a = ajustes();
    // The snapshot already holds the newest rates, so procesar need not reconfigure for them.
    tasasCambiadas = false;
  }
  auto c = Compresor::abrir(a);
  if (!c) return errorDeVideo::fallaDelCodificador;
  std::shared_ptr<DescripcionDeFormato> d;
  auto f = tipo == TipoDeCodec::h264 ? DescripcionDeFormato::crearDesdeConjuntosH264(c->cabeceras(), 4)
                                     : DescripcionDeFormato::crearDesdeConjuntosHEVC(c->cabeceras(), 4);
  if (!f) return errorDeVideo::fallaDelCodificador;
  formato = *f;
  compresor = std::move(c);
  return 0;
}

// Finds the request by pts and erases it before its handler runs, so no request is answered twice.
// Output with an unknown pts is ignored.
void SesionDeCompresion::Interno::entregar(const Compresor::Salida& salida) {
  auto i = enVuelo.find(salida.pts);
  if (i == enVuelo.end()) return;
  Pedido pedido = std::move(i->second);
  enVuelo.erase(i);
  if (SimulacionDeVideo::debeFallar(PasoDeVideo::descartarCuadro)) {
    pedido.manejador(0, cuadroDescartado, nullptr);
    return;
  }
  std::shared_ptr<BloqueDeDatos> bloque;
  if (!SimulacionDeVideo::debeFallar(PasoDeVideo::datosDeMuestra))
    bloque = BloqueDeDatos::conDatos(Bytes(salida.datos, salida.datos + salida.tamano));
  // A key frame gets only claveDependeDeOtros = false; other frames get it as true plus
  // claveNoSincronizado, which is left out on key frames instead of being set to false.
  AdjuntosDeMuestra adjuntos{{claveDependeDeOtros, !salida.clave}};
  if (!salida.clave) adjuntos[claveNoSincronizado] = true;
  auto muestra = MuestraComprimida::deCodificador(std::move(bloque), formato, {std::move(adjuntos)}, pedido.presentacion);
  pedido.manejador(0, 0, std::move(muestra));
}

void SesionDeCompresion::Interno::procesar(Pedido& pedido) {
  std::lock_guard motor(candadoDelMotor);
  if (!pedido.imagen) {
    vaciar();
    return;
  }
  if (abrirMotor() != 0) {
    pedido.manejador(errorDeVideo::fallaDelCodificador, 0, nullptr);
    return;
  }
  {
    std::unique_lock bloqueo(candado);
    if (tasasCambiadas) {
      tasasCambiadas = false;
      const auto a = ajustes();
      // reconfigurar runs without candado, so callers setting properties or queueing frames are
      // not held up by the library.
      bloqueo.unlock();
      compresor->reconfigurar(a);  // a refused rate keeps the previous one, as a refused property does
    }
  }
  if (!conversor.convertir(imagenDe(*pedido.imagen), compresor->entrada(), AVCOL_SPC_BT709, false) ||
      SimulacionDeVideo::debeFallar(PasoDeVideo::comprimir)) {
    pedido.manejador(errorDeVideo::fallaDelCodificador, 0, nullptr);
    return;
  }
  // A counter of the session's own is used instead of presentacion, which callers may repeat. It
  // is not reset when the library is reopened, so no number is used twice in a session.
  const std::int64_t pts = siguientePts++;
  const bool forzar = pedido.forzarClave;
  // Copied because pedido is moved into enVuelo, and a refused frame must still be answered after
  // its entry is erased.
  auto manejador = pedido.manejador;
  pedido.imagen.reset();  // the library copied it
  // Registered before compressing, since the output of this very call can already be this frame.
  enVuelo.emplace(pts, std::move(pedido));
  std::optional<Compresor::Salida> salida;
  if (!compresor->comprimir(true, forzar, pts, salida)) {
    enVuelo.erase(pts);
    manejador(errorDeVideo::fallaDelCodificador, 0, nullptr);
    return;
  }
  if (salida) entregar(*salida);
}

// Gets delayed frames out by compressing without a picture until none is left or no output comes.
// Whatever then remains in enVuelo is answered with an error instead of being lost. With nothing
// delayed the library stays open and the stream goes on.
void SesionDeCompresion::Interno::vaciar() {
  if (!compresor || !compresor->retrasados()) return;
  std::optional<Compresor::Salida> salida;
  while (compresor->retrasados() && compresor->comprimir(false, false, 0, salida) && salida) entregar(*salida);
  for (auto& [pts, pedido] : enVuelo) pedido.manejador(errorDeVideo::fallaDelCodificador, 0, nullptr);
  enVuelo.clear();
  // A drained library takes no more pictures: the next frame starts a new
  // stream, with a key frame.
  compresor.reset();
}

void SesionDeCompresion::Interno::bucle() {
  std::unique_lock bloqueo(candado);
  for (;;) {
    cambio.wait(bloqueo, [&] { return invalidada || !cola.empty(); });
    if (invalidada) return;
    Pedido pedido = std::move(cola.front());
    cola.pop_front();
    // Set under the same lock as the pop. Otherwise completarCuadros could see an empty queue and
    // an idle thread while this frame is still in progress.
    ocupado = true;
    bloqueo.unlock();
    cambio.notify_all();
    procesar(pedido);
    bloqueo.lock();
    ocupado = false;
    cambio.notify_all();
  }
}

// Each side must lie in 1 to 16384. All refusals come before the thread exists, so they leave
// nothing to stop.
std::expected<std::shared_ptr<SesionDeCompresion>, EstadoDeVideo> SesionDeCompresion::crear(
    std::int32_t ancho, std::int32_t alto, TipoDeCodec tipo, RequisitosDelCodificador requisitos) {
  if (requisitos.requiereHardware && !SimulacionDeVideo::hardwareDisponible())
    return std::unexpected(errorDeVideo::sinCodificador);
  if (SimulacionDeVideo::debeFallar(PasoDeVideo::crearCompresion))
    return std::unexpected(errorDeVideo::codificadorNoDisponible);
  if (ancho < 1 || alto < 1 || ancho > 16384 || alto > 16384) return std::unexpected(errorDeVideo::parametro);
  auto interno = std::make_shared<Interno>();
  interno->ancho = ancho;
  interno->alto = alto;
  interno->tipo = tipo;
  {
    std::lock_guard bloqueo(interno->candadoDelHilo);
    interno->hilo = std::thread([interno] { interno->bucle(); });
    std::lock_guard estado(interno->candado);
    interno->idDelHilo = interno->hilo.get_id();
  }
  return std::shared_ptr<SesionDeCompresion>(new SesionDeCompresion(std::move(interno)));
}

SesionDeCompresion::~SesionDeCompresion() { invalidar(); }

std::int32_t SesionDeCompresion::ancho() const noexcept { return interno_->ancho; }
std::int32_t SesionDeCompresion::alto() const noexcept { return interno_->alto; }
TipoDeCodec SesionDeCompresion::tipo() const noexcept { return interno_->tipo; }

// An unknown key leaves valido false and is refused like a value of the wrong type; in both cases
// the stored value stays as it was.
EstadoDeVideo SesionDeCompresion::fijarPropiedad(std::string_view clave, ValorDePropiedadDeVideo valor) {
  namespace k = claveDeCompresion;
  const bool esBool = std::holds_alternative<bool>(valor);
  const auto n = numero(valor);
  bool valido = false;
  bool deTasa = false;
  if (clave == k::tiempoReal || clave == k::permitirReordenar || clave == k::priorizarVelocidad ||
      clave == k::maximizarEficiencia) {
    valido = esBool;
  } else if (clave == k::perfilYNivel) {
    if (auto s = std::get_if<std::string>(&valor)) {
      valido = interno_->tipo == TipoDeCodec::h264
                   ? *s == perfilYNivel::h264AltoRestringido
                   : (*s == perfilYNivel::hevcPrincipal || *s == perfilYNivel::hevcPrincipal444 ||
                      *s == perfilYNivel::hevcPrincipal44410);
    }
  } else if (clave == k::intervaloMaximoDeClave || clave == k::duracionMaximaEntreClaves) {
    valido = n && *n >= 0;
  } else if (clave == k::primariosDeColor || clave == k::funcionDeTransferencia || clave == k::matrizYCbCr) {
    auto s = std::get_if<std::string>(&valor);
    valido = s && *s == colorITU709;
  } else if (clave == k::tasaMedia || clave == k::cuadrosEsperados) {
    valido = n && *n >= 0;
    deTasa = true;
  } else if (clave == k::limitesDeTasa) {
    auto l = std::get_if<std::vector<double>>(&valor);
    // The list holds pairs of bytes and seconds: {1000, 1} passes; {}, {1000}, {1000, 1, 5} and
    // {1000, 0} do not.
    valido = l && l->size() >= 2 && l->size() % 2 == 0 && (*l)[0] >= 0 && (*l)[1] > 0;
    deTasa = true;
  }
  if (!valido) return errorDeVideo::propiedadNoAdmitida;
  std::lock_guard bloqueo(interno_->candado);
  if (interno_->invalidada) return errorDeVideo::sesionInvalida;
  interno_->propiedades.insert_or_assign(std::string(clave), std::move(valor));
  if (deTasa) interno_->tasasCambiadas = true;
  return 0;
}

std::optional<ValorDePropiedadDeVideo> SesionDeCompresion::propiedad(std::string_view clave) const {
  std::lock_guard bloqueo(interno_->candado);
  auto i = interno_->propiedades.find(clave);
  if (i == interno_->propiedades.end()) return std::nullopt;
  return i->second;
}

EstadoDeVideo SesionDeCompresion::prepararParaCodificar() {
  {
    std::lock_guard bloqueo(interno_->candado);
    if (interno_->invalidada) return errorDeVideo::sesionInvalida;
  }
  // candado is already released: abrirMotor takes it with candadoDelMotor held, and the opposite
  // order here could deadlock with the session's thread.
  std::lock_guard motor(interno_->candadoDelMotor);
  return interno_->abrirMotor();
}

// A return of 0 means only that the frame was queued; compression errors reach the handler. After
// an error return the handler will not run.
EstadoDeVideo SesionDeCompresion::codificarCuadro(std::shared_ptr<BuferDePixeles> imagen, TiempoCM presentacion,
                                                  TiempoCM, OpcionesDeCuadro opciones,
                                                  ManejadorDeCompresion manejador) {
  if (!imagen || !manejador) return errorDeVideo::parametro;
  if (SimulacionDeVideo::debeFallar(PasoDeVideo::codificarCuadro)) return errorDeVideo::fallaDelCodificador;
  if (imagen->ancho() != interno_->ancho || imagen->alto() != interno_->alto ||
      !BuferDePixeles::formatoAdmitido(imagen->formato()))
    return errorDeVideo::parametro;
  std::unique_lock bloqueo(interno_->candado);
  // The session's thread is the one that empties the queue, so a handler that submits a frame must
  // not wait for room. For other threads, with one frame in progress and two queued, the next call
  // waits.
  if (std::this_thread::get_id() != interno_->idDelHilo)
    interno_->cambio.wait(bloqueo, [&] { return interno_->invalidada || interno_->cola.size() < colaMaxima; });
  if (interno_->invalidada) return errorDeVideo::sesionInvalida;
  interno_->cola.push_back({std::move(imagen), presentacion, opciones.forzarClave, std::move(manejador)});
  bloqueo.unlock();
  interno_->cambio.notify_all();
  return 0;
}

// Queues a drain request behind the frames already submitted, past colaMaxima if need be, and
// waits until the queue is empty and the thread idle. Frames that other threads add meanwhile
// prolong the wait.
EstadoDeVideo SesionDeCompresion::completarCuadros() {
  std::unique_lock bloqueo(interno_->candado);
  if (interno_->invalidada) return errorDeVideo::sesionInvalida;
  // During a handler ocupado stays true until that handler returns, so the wait would never end.
  if (std::this_thread::get_id() == interno_->idDelHilo) return errorDeVideo::parametro;
  interno_->cola.push_back({});
  interno_->cambio.notify_all();
  interno_->cambio.wait(bloqueo, [&] { return interno_->invalidada || (interno_->cola.empty() && !interno_->ocupado); });
  return interno_->invalidada ? errorDeVideo::sesionInvalida : 0;
}

// Sets the flag first, which makes waiters in codificarCuadro and completarCuadros return
// sesionInvalida, then stops the thread. candado is released before joining because the thread
// needs it to see the flag.
void SesionDeCompresion::invalidar() {
  {
    std::lock_guard bloqueo(interno_->candado);
    interno_->invalidada = true;
    interno_->cola.clear();
  }
  interno_->cambio.notify_all();
  std::lock_guard hilo(interno_->candadoDelHilo);
  if (!interno_->hilo.joinable()) return;
  if (interno_->hilo.get_id() == std::this_thread::get_id())
    interno_->hilo.detach();  // called from a handler: the thread ends after it
  else
    interno_->hilo.join();
}

}  // namespace zv::plataforma
