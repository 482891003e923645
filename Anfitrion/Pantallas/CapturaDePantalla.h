#pragma once
// The capture of one display of the Mac: every usable frame goes to its
// owner as a pixel buffer stamped with the host clock in nanoseconds, and,
// when asked, the Mac's sound goes to the host audio device. Frames are
// filtered (complete, of the current size, and no frame without changes
// once one went out); a still screen's last frame is sent again every half
// second; the capture can be re-aimed at a new size in place, and reports
// when the system stops it.
//
// Threads: the owner calls the four operations from its tasks, one at a
// time. `alCapturar` runs on the frame queue "dev.quillomar.veltan.captura",
// which also runs the repeat timer and owns the frame state; the sound
// arrives on "dev.quillomar.veltan.sonido"; `alDetenerse` runs on the
// system's queue. `candadoDelFormato` guards the format and the stop flag;
// an owner that has a lock of its own takes it before this one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Plataforma/Captura/ContenidoCompartible.h"
#include "Plataforma/Captura/FlujoDeCaptura.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Video/BuferDePixeles.h"

namespace zv {

// The Mac has no display to share.
class ErrorDeCaptura : public std::exception {
 public:
  enum Caso { sinPantalla };
  ErrorDeCaptura(Caso caso);
  Caso caso() const noexcept { return caso_; }
  // The localized description.
  const char* what() const noexcept override { return texto_.c_str(); }
  friend bool operator==(const ErrorDeCaptura& a, const ErrorDeCaptura& b) noexcept { return a.caso_ == b.caso_; }

 private:
  Caso caso_;
  std::string texto_;
};

class CapturaDePantalla final : public plataforma::SalidaDelFlujo,
                                public plataforma::DelegadoDelFlujo,
                                public std::enable_shared_from_this<CapturaDePantalla> {
 public:
  struct Ajustes {
    std::optional<std::uint32_t> pantallaID{};  // absent: the main display
    std::int64_t cuadrosPorSegundo = 30;
    bool diezBits = false;
    std::vector<std::uint32_t> excluir{};  // window ids
    bool conSonido = false;
    bool operator==(const Ajustes&) const = default;
  };

  struct Formato {
    std::int64_t ancho = 0;        // even
    std::int64_t alto = 0;         // even
    plataforma::Rectangulo marco;  // the display's frame, global points
    double escala = 0;             // pixels per point
    // Two NaN scales are unequal, as floating-point numbers are.
    bool operator==(const Formato&) const = default;
  };

  using AlCapturar = std::function<void(std::shared_ptr<plataforma::BuferDePixeles> pixeles, std::int64_t ns)>;
  using AlDetenerse = std::function<void(const std::string& texto)>;

  static constexpr const char* etiquetaDeCuadros = "dev.quillomar.veltan.captura";
  static constexpr const char* etiquetaDeSonido = "dev.quillomar.veltan.sonido";

  // Finds the display, computes the format and prepares the stream without
  // starting it. `tamano`: the largest pixel size wanted; absent, or a side
  // of 0 or less, means the display's own size. Throws ErrorDeCaptura, the
  // content query's error, plataforma::ErrorDeCancelacion, or the error of
  // adding an output.
  static plataforma::Asincrono<std::shared_ptr<CapturaDePantalla>> crear(Ajustes ajustes,
                                                                         std::optional<plataforma::Tamano> tamano,
                                                                         AlCapturar alCapturar,
                                                                         AlDetenerse alDetenerse);

  // Starts the stream, then the repeat timer. Throws the start's error.
  plataforma::Asincrono<void> iniciar();
  // Re-aims the stream at a new size: nothing (and the stream untouched)
  // when the format stays; else `antes` runs with the new format before the
  // stream changes, and the new format is returned. Throws ErrorDeCaptura
  // when the display is not found exactly, or the update's error.
  plataforma::Asincrono<std::optional<Formato>> reconfigurar(std::optional<plataforma::Tamano> tamano,
                                                             std::function<void(const Formato&)> antes);
  // Cancels the repeat timer and stops the stream. Throws the stop's error.
  plataforma::Asincrono<void> detener();

  const Ajustes ajustes;
  mutable std::mutex candadoDelFormato;
  // Both read under candadoDelFormato.
  Formato formatoActual() const;
  bool detenidaPorMacOS() const;

  // --- Steps of the algorithm, public for their tests --------------------
  struct Hallazgo {
    plataforma::PantallaCompartible pantalla;
    plataforma::FiltroDeContenido filtro;
  };
  // Up to 20 looks 0.15 s apart for the display with that id (the main
  // display when absent).
  static plataforma::Asincrono<Hallazgo> buscarPantalla(std::optional<std::uint32_t> pantallaID,
                                                        std::vector<std::uint32_t> excluir, bool estricto);
  static Formato calcularFormato(const plataforma::PantallaCompartible& pantalla,
                                 const plataforma::FiltroDeContenido& filtro, std::optional<plataforma::Tamano> tamano);
  static plataforma::ConfiguracionDelFlujo configuracionDelFlujo(std::int64_t cuadrosPorSegundo, bool diezBits,
                                                                 bool conSonido, const Formato& formato);

  // The stream's side (the system's queues).
  void flujo(plataforma::FlujoDeCaptura& flujo, const std::shared_ptr<const plataforma::MuestraDeCaptura>& muestra,
             plataforma::TipoDeSalida tipo) override;
  void flujoDetenido(plataforma::FlujoDeCaptura& flujo, const plataforma::ErrorDeScreenCaptureKit& error) override;

  struct Privado {};
  CapturaDePantalla(Privado, Ajustes ajustes, Formato formato, AlCapturar alCapturar, AlDetenerse alDetenerse,
                    plataforma::Instante inicio);
  // A capture let go without detener() leaves no timer behind.
  ~CapturaDePantalla() override;

 private:
  void procesarCuadro(const std::shared_ptr<const plataforma::MuestraDeCaptura>& muestra,
                      plataforma::TipoDeSalida tipo);
  void entregar(const std::shared_ptr<plataforma::BuferDePixeles>& pixeles);
  void repetirUltimoCuadro();
  void contarCuadro(bool conCambios);

  Formato formatoActual_;
  bool detenidaPorMacOS_ = false;
  std::shared_ptr<plataforma::FlujoDeCaptura> flujo_;
  plataforma::ColaSerial cola_{etiquetaDeCuadros};
  plataforma::ColaSerial colaDeSonido_{etiquetaDeSonido};
  AlCapturar alCapturar_;
  AlDetenerse alDetenerse_;

  // cola_ only.
  std::shared_ptr<plataforma::BuferDePixeles> ultimoCuadro_;
  plataforma::Instante ultimaEntrega_;
  plataforma::ColaSerial::Temporizador temporizador_;
  std::int64_t conCambios_ = 0;
  std::int64_t sinCambios_ = 0;
  plataforma::Instante ultimaCuenta_;
};

}  // namespace zv
