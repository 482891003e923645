#pragma once
// SCStream with its SCStreamOutput and SCStreamDelegate: a capture of one
// display's picture (with its windows, less the excluded ones) at the
// configured size and pixel format, and of the Mac's sound.
//
// Frames come only while the picture changes, at most once per minimum
// frame interval, with status complete and the changed areas in the
// frame's pixels; once it has been still for an interval, one idle frame
// follows. At most `profundidadDeCola` frame buffers may be held by the
// client at once: with none free a frame waits for the next interval (the
// change is not lost). After a configuration update, two frames of the old
// configuration still arrive. Outputs and delegate are held weakly: a
// released client is never called.
//
// Threads: any thread may call; the asynchronous operations complete at
// once, but for the start and stop delays the simulation may set. Samples
// reach each output on the queue given with it; the delegate is called on
// the stream's own queue.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Plataforma/Captura/ComposicionDePantalla.h"
#include "Plataforma/Captura/ConfiguracionDelFlujo.h"
#include "Plataforma/Captura/ContenidoCompartible.h"
#include "Plataforma/Captura/MuestraDeCaptura.h"
#include "Plataforma/Captura/TiposDeCaptura.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"

namespace zv::plataforma {

class FlujoDeCaptura;
class SonidoDelSistema;

class SalidaDelFlujo {
 public:
  virtual ~SalidaDelFlujo() = default;
  // stream(_:didOutputSampleBuffer:ofType:), on the output's queue.
  virtual void flujo(FlujoDeCaptura& flujo, const std::shared_ptr<const MuestraDeCaptura>& muestra,
                     TipoDeSalida tipo) = 0;
};

class DelegadoDelFlujo {
 public:
  virtual ~DelegadoDelFlujo() = default;
  // stream(_:didStopWithError:), on the stream's queue.
  virtual void flujoDetenido(FlujoDeCaptura& flujo, const ErrorDeScreenCaptureKit& error) = 0;
};

class FlujoDeCaptura : public std::enable_shared_from_this<FlujoDeCaptura> {
 public:
  // initWithFilter:configuration:delegate:.
  static std::shared_ptr<FlujoDeCaptura> crear(FiltroDeContenido filtro, ConfiguracionDelFlujo configuracion,
                                               std::weak_ptr<DelegadoDelFlujo> delegado);
  ~FlujoDeCaptura();
  FlujoDeCaptura(const FlujoDeCaptura&) = delete;
  FlujoDeCaptura& operator=(const FlujoDeCaptura&) = delete;

  // addStreamOutput:type:sampleHandlerQueue:error:. Throws
  // ErrorDeScreenCaptureKit.
  void agregarSalida(std::weak_ptr<SalidaDelFlujo> salida, TipoDeSalida tipo, ColaSerial cola);

  // startCapture, stopCapture, updateContentFilter, updateConfiguration.
  // Throw ErrorDeScreenCaptureKit.
  Asincrono<void> iniciar();
  Asincrono<void> detener();
  Asincrono<void> actualizarFiltro(FiltroDeContenido filtro);
  Asincrono<void> actualizarConfiguracion(ConfiguracionDelFlujo configuracion);

  // --- What a test reads and does ----------------------------------------
  FiltroDeContenido filtro() const;
  // The configuration in force (the newest).
  ConfiguracionDelFlujo configuracion() const;
  bool corriendo() const;
  bool tieneSalida(TipoDeSalida tipo) const;
  int actualizacionesDeFiltro() const;
  int actualizacionesDeConfiguracion() const;
  // Complete frames handed to the screen output, and frames that waited
  // because every buffer was held.
  int cuadrosEntregados() const;
  int cuadrosEnEspera() const;

  // Hands a sample to the output of that type, on its queue, as the system
  // would; false when there is no such output.
  bool entregar(std::shared_ptr<const MuestraDeCaptura> muestra, TipoDeSalida tipo);
  // Stops the stream as the system does and tells the delegate.
  void detenerPorElSistema(const ErrorDeScreenCaptureKit& error);

 private:
  friend class SonidoDelSistema;
  FlujoDeCaptura(FiltroDeContenido filtro, ConfiguracionDelFlujo configuracion,
                 std::weak_ptr<DelegadoDelFlujo> delegado);

  struct Salida {
    std::weak_ptr<SalidaDelFlujo> salida;
    TipoDeSalida tipo;
    ColaSerial cola;
  };

  // The system's side (any thread).
  void alCambiarContenido(const CambioDeContenido& cambio);
  void alCambiarVentanas(const std::vector<Rectangulo>& zonas);
  void recibirSonido(const std::shared_ptr<const MuestraDeSonido>& sonido, bool deEsteProceso);

  // With candado_ held.
  void marcar(std::optional<Rectangulo> zonaEnPixeles);
  void anotarZona(const Rectangulo& zonaEnPixeles);
  void pedirCuadro();
  void detenerBloqueado();
  std::shared_ptr<BuferDePixeles> buferLibre(const ConfiguracionDelFlujo& c);
  std::optional<Salida> salidaDe(TipoDeSalida tipo) const;

  // On cola_.
  void componer();
  void comprobarQuietud(std::uint64_t generacion);
  void enviar(const Salida& salida, std::shared_ptr<const MuestraDeCaptura> muestra);

  void observar();
  void dejarDeObservar();

  mutable std::mutex candado_;
  FiltroDeContenido filtro_;
  ConfiguracionDelFlujo configuracion_;
  std::optional<ConfiguracionDelFlujo> configuracionVieja_;
  int cuadrosViejos_ = 0;
  std::weak_ptr<DelegadoDelFlujo> delegado_;
  std::vector<Salida> salidas_;
  bool corriendo_ = false;
  bool detenidoPorElSistema_ = false;
  int actualizacionesDeFiltro_ = 0;
  int actualizacionesDeConfiguracion_ = 0;
  std::uint64_t observadorDeContenido_ = 0;
  std::uint64_t observadorDeVentanas_ = 0;

  // Frames.
  std::vector<Rectangulo> sucio_;  // the display's pixels
  bool todoSucio_ = false;
  bool cuadroPedido_ = false;
  IdTemporizador temporizador_ = 0;
  std::optional<Instante> ultimoCuadro_;
  // When the frame asked for is due: the change, or the end of the interval
  // after the last frame. The next interval counts from here, as a
  // display's refresh does, not from when the frame was done.
  Instante cuadroDebido_{};
  std::uint64_t generacion_ = 0;
  std::vector<std::shared_ptr<BuferDePixeles>> buferes_;
  int entregados_ = 0;
  int enEspera_ = 0;

  ColaSerial cola_{"com.apple.screencapturekit.flujo"};
  ComposicionDePantalla composicion_;  // cola_ only
};

}  // namespace zv::plataforma
