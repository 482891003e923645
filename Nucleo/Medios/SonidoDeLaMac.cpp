/*
 * Feeds captured system sound to WebRTC as if it were a microphone, and plays what WebRTC receives
 * through a ReproductorDeSonido. The capture calls entregar on its own queue while the engine
 * switches recording on and off from its threads; the two meet only in the guarded Estado.
 * Starting to record captures nothing by itself, it just lets entregar pass buffers on. Playout
 * depends on a permission and a device that are read afresh when needed.
 */
#include "Nucleo/Medios/SonidoDeLaMac.h"

#include <algorithm>
#include <cmath>

#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/TextoDeNumeros.h"
#include "rtc_base/ref_counted_object.h"

namespace zv {

namespace pl = plataforma;

namespace {

// 1.0 and above (NaN too) is full scale; -1.0 and below is -32767, never
// -32768, so the scale is symmetric.
std::int16_t aEntero16(float x) {
  if (!(x < 1.0f)) return 32767;
  // The cast cuts towards zero: 0.5 gives 16383.5 and so 16383, and -2.0 is first raised to -1.0
  // and gives -32767.
  return std::int16_t(std::max(x, -1.0f) * 32767.0f);
}

}  // namespace

rtc::scoped_refptr<SonidoDeLaMac> SonidoDeLaMac::crear() {
  return rtc::scoped_refptr<SonidoDeLaMac>(new rtc::RefCountedObject<SonidoDeLaMac>());
}

void SonidoDeLaMac::entregar(const pl::MuestraDeSonido& muestra) {
  std::shared_ptr<DelegadoDeSonido> delegado;
  // The flag and the delegate are taken under one lock, so they belong together. The local
  // reference keeps the delegate alive through this delivery even if terminar clears the state
  // meanwhile.
  if (!estado_.con([&](Estado& e) {
        delegado = e.delegado;
        return e.grabando;
      }) ||
      !delegado)
    return;

  using D = pl::DescripcionDeFlujoDeSonido;
  const auto* formato = muestra.descripcionDeFormato();
  const auto* flujo = formato ? formato->descripcionDeFlujo() : nullptr;
  // Only linear PCM in floating point is converted; other formats are dropped silently.
  if (!flujo || flujo->formato != D::pcmLineal || !(flujo->banderas & D::esFlotante)) return;
  const double frecuenciaDeLaMuestra = flujo->frecuencia;
  const std::uint32_t canalesPorCuadro = flujo->canalesPorCuadro;

  const std::int64_t n = muestra.numeroDeMuestras();
  if (n <= 0) return;
  pl::ListaDeBuferesRetenida lista;
  if (muestra.listaDeBuferesConBloqueRetenido(lista, pl::MuestraDeSonido::asegurarAlineacionDe16) != 0) return;
  if (lista.buferes.empty()) return;

  // The sample count comes apart from the buffers: a buffer too short for it
  // is dropped rather than read past its end.
  auto alcanza = [n](const pl::BuferDeSonido& b, std::uint64_t porCuadro) {
    // Dividing the byte count avoids a product that could overflow. An interleaved stereo buffer
    // of 7680 bytes holds 7680 / 4 / 2 = 960 frames, so it passes for n = 960 and fails for 961.
    return b.datos && std::uint64_t(b.bytes) / 4 / porCuadro >= std::uint64_t(n);
  };
  const float* izquierda;
  const float* derecha;
  std::size_t paso;
  if (flujo->banderas & D::noEsIntercalado) {
    const auto& b0 = lista.buferes[0];
    // A single planar buffer is mono and serves as both sides.
    const auto& b1 = lista.buferes.size() > 1 ? lista.buferes[1] : b0;
    if (!alcanza(b0, 1) || !alcanza(b1, 1)) return;
    izquierda = static_cast<const float*>(b0.datos);
    derecha = static_cast<const float*>(b1.datos);
    paso = 1;
  } else {
    // No channel offsets exist for a frame without channels.
    if (canalesPorCuadro == 0) return;
    const auto& b0 = lista.buferes[0];
    if (!alcanza(b0, canalesPorCuadro)) return;
    izquierda = static_cast<const float*>(b0.datos);
    // Mono repeats its one channel on the right. With more than two channels only the first two
    // are kept: for six, the left samples are at 0, 6, 12 and the right ones at 1, 7, 13.
    derecha = izquierda + (canalesPorCuadro >= 2 ? 1 : 0);
    paso = canalesPorCuadro;
  }

  // Clearing keeps the vector's capacity, so buffers of a usual size need no new allocation after
  // the first.
  intercalado_.clear();
  intercalado_.reserve(std::size_t(n) * 2);
  for (std::size_t i = 0; i < std::size_t(n); ++i) {
    intercalado_.push_back(aEntero16(izquierda[i * paso]));
    intercalado_.push_back(aEntero16(derecha[i * paso]));
  }

  // `n` is above zero here, so the counter leaves zero at once and the line is logged once per
  // instance.
  if (entregados_ == 0)
    RegistroNucleo::diario().info("Primer sonido de la Mac: " + std::to_string(n) + " cuadros a " +
                                  textoDeDoble(frecuenciaDeLaMuestra) + " Hz, " + std::to_string(canalesPorCuadro) +
                                  " canales");
  entregados_ += n;

  std::uint32_t banderas = 0;
  const pl::MarcaDeTiempoDeSonido marca{.tiempoDeMuestra = double(muestra.marcaDePresentacion().valor),
                                        .banderas = pl::MarcaDeTiempoDeSonido::tiempoDeMuestraValido};
  // Two channels of two bytes make four bytes per frame: 960 frames are 3840 bytes. The data stays
  // in `intercalado_`, which the next call overwrites.
  pl::BuferDeSonido bufer{2, std::uint32_t(n * 4), intercalado_.data()};
  const pl::ListaDeBuferesDeSonido datos{{&bufer, 1}};
  delegado->entregarDatosGrabados(banderas, marca, 1, std::uint32_t(n), datos);
}

bool SonidoDeLaMac::inicializado() const { return leerEstado().delegado != nullptr; }
bool SonidoDeLaMac::reproduccionInicializada() const { return leerEstado().reproduccionLista; }
bool SonidoDeLaMac::reproduciendo() const { return reproductor_.tocando(); }
bool SonidoDeLaMac::grabacionInicializada() const { return leerEstado().grabacionLista; }
bool SonidoDeLaMac::grabando() const { return leerEstado().grabando; }

bool SonidoDeLaMac::inicializar(std::shared_ptr<DelegadoDeSonido> delegado) {
  estado_.con([&](Estado& e) { e.delegado = std::move(delegado); });
  return true;
}

bool SonidoDeLaMac::terminar() {
  reproductor_.detener();
  // Clearing the state also turns `grabando` off, so later capture buffers are dropped until the
  // engine initialises and records again.
  estado_.escribir(Estado{});
  return true;
}

bool SonidoDeLaMac::inicializarReproduccion() {
  if (!reproduccionPermitida.leer()) return false;
  estado_.con([](Estado& e) { e.reproduccionLista = true; });
  return true;
}

bool SonidoDeLaMac::iniciarReproduccion() {
  // Checked again because the permission may have been withdrawn since inicializarReproduccion.
  if (!reproduccionPermitida.leer()) return false;
  auto delegado = leerEstado().delegado;
  if (!delegado) return false;
  // Read at each start, so a newly chosen device takes effect the next time playout starts, not
  // while it is running.
  const auto dispositivo = dispositivoDeReproduccion.leer();
  return reproductor_.arrancar(DelegadoDeSonido::retrollamadaDeReproduccion(std::move(delegado)), dispositivo);
}

bool SonidoDeLaMac::detenerReproduccion() {
  reproductor_.detener();
  // Playout counts as uninitialised after a stop, until inicializarReproduccion runs again.
  estado_.con([](Estado& e) { e.reproduccionLista = false; });
  return true;
}

bool SonidoDeLaMac::inicializarGrabacion() {
  estado_.con([](Estado& e) { e.grabacionLista = true; });
  return true;
}

bool SonidoDeLaMac::iniciarGrabacion() {
  estado_.con([](Estado& e) { e.grabando = true; });
  return true;
}

bool SonidoDeLaMac::detenerGrabacion() {
  // Only new deliveries are held back: an entregar call already past its check can still finish
  // after this returns.
  estado_.con([](Estado& e) { e.grabando = false; });
  return true;
}

}  // namespace zv
