/*
 * Plays and records for WebRTC with two separate engines, one for the output and one for the
 * microphone, so either can stop without the other. The delegate given to inicializar must come
 * first: playout pulls sound from it through a source node, and the microphone tap pushes
 * converted sound into it. The flags and the delegate sit together in one guarded Estado, which
 * terminar resets as a whole.
 */
#include "Nucleo/Medios/SalidaDeSonido.h"

#include "Nucleo/Medios/ReproductorDeSonido.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Sonido/ConvertidorDeSonido.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "rtc_base/ref_counted_object.h"

namespace zv {

namespace pl = plataforma;
using pl::HardwareDeSonido;

rtc::scoped_refptr<SalidaDeSonido> SalidaDeSonido::crear() {
  return rtc::scoped_refptr<SalidaDeSonido>(new rtc::RefCountedObject<SalidaDeSonido>());
}

// Sets the buffer size on the default output device itself, not on the engine. At 48 kHz, 128
// frames last about 2.7 ms and 512 about 10.7 ms. A failure is not reported to the caller: without
// a default device nothing changes, and a refused size only shows as a status in the log.
void SalidaDeSonido::aplicarBajaLatencia() {
  const bool baja = bajaLatencia.leer();
  pl::IdDeObjetoDeSonido dispositivo = HardwareDeSonido::desconocido;
  std::uint32_t tamano = sizeof dispositivo;
  if (HardwareDeSonido::leerPropiedad(HardwareDeSonido::objetoDelSistema,
                                      {pl::selectoresDeSonido::salidaPredeterminada, pl::ambitosDeSonido::global, 0},
                                      tamano, &dispositivo) != 0)
    return;
  const std::uint32_t cuadros = baja ? 128 : 512;
  const pl::EstadoDeSonido estado = HardwareDeSonido::fijarPropiedad(
      dispositivo, {pl::selectoresDeSonido::tamanoDeBufer, pl::ambitosDeSonido::global, 0}, sizeof cuadros, &cuadros);
  RegistroNucleo::diario().info("Búfer de la salida de sonido: " + std::to_string(cuadros) + " cuadros (" +
                                std::to_string(estado) + ")");
}

bool SalidaDeSonido::inicializado() const { return leerEstado().delegado != nullptr; }
bool SalidaDeSonido::reproduccionInicializada() const { return leerEstado().lista; }
bool SalidaDeSonido::reproduciendo() const { return leerEstado().tocando; }
bool SalidaDeSonido::grabacionInicializada() const { return leerEstado().grabacionLista; }
bool SalidaDeSonido::grabando() const { return leerEstado().grabando; }

bool SalidaDeSonido::inicializar(std::shared_ptr<DelegadoDeSonido> delegado) {
  estado_.con([&](Estado& e) { e.delegado = std::move(delegado); });
  return true;
}

bool SalidaDeSonido::terminar() {
  // Must come before the state is reset: detenerGrabacion looks at `grabando` to decide whether
  // there is a tap to remove, and a cleared flag would leave the microphone running.
  detenerGrabacion();
  motor_.detener();
  estado_.escribir(Estado{});
  return true;
}

bool SalidaDeSonido::inicializarReproduccion() {
  auto delegado = leerEstado().delegado;
  if (!delegado) return false;
  // The source node keeps a callback made from the delegate, so a later inicializar with another
  // delegate reaches playout only when this runs again.
  if (!ReproductorDeSonido::ponerNodo(motor_, nodo_, DelegadoDeSonido::retrollamadaDeReproduccion(std::move(delegado))))
    return false;
  estado_.con([](Estado& e) { e.lista = true; });
  return true;
}

bool SalidaDeSonido::iniciarReproduccion() {
  // Done before the engine starts, and at each start, so a changed setting or a new default output
  // is picked up then.
  aplicarBajaLatencia();
  if (auto arrancado = motor_.arrancar(); !arrancado) {
    RegistroNucleo::diario().info("No arrancó la salida de sonido: " + arrancado.error().textoLocalizado);
    return false;
  }
  estado_.con([](Estado& e) { e.tocando = true; });
  RegistroNucleo::diario().info("Salida de sonido encendida");
  return true;
}

// `lista` and the node stay as they are, so playout can start again without another
// inicializarReproduccion.
bool SalidaDeSonido::detenerReproduccion() {
  motor_.detener();
  estado_.con([](Estado& e) { e.tocando = false; });
  return true;
}

bool SalidaDeSonido::inicializarGrabacion() {
  estado_.con([](Estado& e) { e.grabacionLista = true; });
  return true;
}

bool SalidaDeSonido::iniciarGrabacion() {
  auto delegado = leerEstado().delegado;
  if (!delegado) return false;

  auto& entrada = microfono_.nodoDeEntrada();
  const pl::FormatoDeSonido formatoDeEntrada = entrada.formatoDeSalida(0);
  // The microphone's own format is kept for the tap and the conversion to 48 kHz mono is done by
  // hand. A null `destino` also ends in a null converter, so the check below covers both before
  // `*destino` is read.
  const auto destino = pl::FormatoDeSonido::crear(pl::FormatoComunDeSonido::entero16, 48000, 1, true);
  // Without a microphone the input node answers 0 Hz, for which no converter
  // exists.
  const auto convertidor = destino ? pl::ConvertidorDeSonido::crear(formatoDeEntrada, *destino) : nullptr;
  if (!convertidor) {
    RegistroNucleo::diario().info("Sin micrófono disponible para mandar");
    return false;
  }

  // The tap thread: one output buffer per microphone buffer, no lock.
  auto tap = [formatoDeEntrada, destino = *destino, convertidor, delegado](const pl::BuferPCMDeSonido& bufer) {
    // Room for the resampled buffer plus 16 spare frames, since the division is cut to a whole
    // number. 1024 frames at 44100 Hz give 1114.56, so 1114 + 16 = 1130; at 48000 Hz they give
    // 1040.
    const auto capacidad =
        std::uint32_t(double(bufer.longitud()) * 48000.0 / formatoDeEntrada.frecuencia()) + 16;
    auto salida = pl::BuferPCMDeSonido::crear(destino, capacidad);
    if (!salida) return;
    // The converter may ask for input more than once per call. The microphone buffer is handed
    // over the first time only; after that the answer is that there is no data now, otherwise the
    // same sound would be converted twice.
    bool dado = false;
    std::optional<pl::ErrorDeSonido> error;
    const auto resultado = convertidor->convertir(
        *salida, error,
        [&](std::uint32_t, pl::EstadoDeEntradaDeConversion& estado) -> const pl::BuferPCMDeSonido* {
          if (dado) {
            estado = pl::EstadoDeEntradaDeConversion::sinDatosAhora;
            return nullptr;
          }
          dado = true;
          estado = pl::EstadoDeEntradaDeConversion::hayDatos;
          return &bufer;
        });
    auto* muestras = salida->datosEnteros16();
    // A conversion can succeed and still yield no frames; nothing is delivered then.
    if (resultado == pl::EstadoDeConversion::error || salida->longitud() == 0 || !muestras) return;
    std::uint32_t banderas = 0;
    const pl::MarcaDeTiempoDeSonido marca{.banderas = pl::MarcaDeTiempoDeSonido::tiempoDeMuestraValido};
    // One channel of two bytes per frame: 480 frames make 960 bytes. The list points into
    // `salida`, which lives until the end of this tap call.
    pl::BuferDeSonido b{1, salida->longitud() * 2, muestras};
    const pl::ListaDeBuferesDeSonido datos{{&b, 1}};
    delegado->entregarDatosGrabados(banderas, marca, 1, salida->longitud(), datos);
  };
  // Clears a tap left by an earlier start before the new one, with its own delegate and converter,
  // takes the bus.
  entrada.quitarTap(0);
  entrada.instalarTap(0, 1024, formatoDeEntrada, std::move(tap));

  if (auto arrancado = microfono_.arrancar(); !arrancado) {
    RegistroNucleo::diario().info("No arrancó el micrófono: " + arrancado.error().textoLocalizado);
    // `grabando` is still false here, so detenerGrabacion would not remove this tap later.
    entrada.quitarTap(0);
    return false;
  }
  estado_.con([](Estado& e) { e.grabando = true; });
  RegistroNucleo::diario().info("Micrófono encendido para mandarlo a la otra Mac");
  return true;
}

bool SalidaDeSonido::detenerGrabacion() {
  if (leerEstado().grabando) {
    microfono_.nodoDeEntrada().quitarTap(0);
    microfono_.detener();
  }
  estado_.con([](Estado& e) { e.grabando = false; });
  return true;
}

}  // namespace zv
