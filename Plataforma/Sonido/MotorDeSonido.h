#pragma once
// AVAudioEngine, simulated: source nodes connected to the main mixer, an
// output unit on a chosen device (the default output unless one is set),
// and the input node with its taps.
//
// No sound hardware is used: a test plays the device's I/O thread with
// simularSalida() (one render cycle of every running engine that plays on a
// device, as CoreAudio pulls it) and the microphone with simularEntrada()
// (one buffer to every running engine's input tap). Stopping an engine
// waits for a render or a tap in progress, as CoreAudio's stop does, so once
// detener() returns no block of that engine runs.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Plataforma/Sonido/BuferPCMDeSonido.h"
#include "Plataforma/Sonido/FormatoDeSonido.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "Plataforma/Sonido/TiposDeSonido.h"

namespace zv::plataforma {

// AVAudioSourceNodeRenderBlock: fills `salida` with `cuadros` frames in the
// node's format. Runs on the device's real-time I/O thread.
using BloqueDeRenderDeFuente = std::function<EstadoDeSonido(
    bool& silencio, const MarcaDeTiempoDeSonido& marca, std::uint32_t cuadros, ListaDeBuferesDeSonido& salida)>;

// AVAudioNodeTapBlock (the time of the buffer left out). Runs on the
// engine's tap thread.
using BloqueDeTap = std::function<void(const BuferPCMDeSonido& bufer)>;

// AVAudioSourceNode.
class NodoFuenteDeSonido {
 public:
  static std::shared_ptr<NodoFuenteDeSonido> crear(const FormatoDeSonido& formato, BloqueDeRenderDeFuente bloque) {
    return std::shared_ptr<NodoFuenteDeSonido>(new NodoFuenteDeSonido(formato, std::move(bloque)));
  }
  const FormatoDeSonido& formato() const noexcept { return formato_; }
  const BloqueDeRenderDeFuente& bloque() const noexcept { return bloque_; }

 private:
  NodoFuenteDeSonido(const FormatoDeSonido& formato, BloqueDeRenderDeFuente bloque)
      : formato_(formato), bloque_(std::move(bloque)) {}
  FormatoDeSonido formato_;
  BloqueDeRenderDeFuente bloque_;
};

class MotorDeSonido;

// The AUAudioUnit of the engine's output node.
class UnidadDeSalidaDeSonido {
 public:
  // setDeviceID: fails for a device that cannot play. HardwareDeSonido::
  // desconocido goes back to following the system's default output.
  std::expected<void, ErrorDeSonido> fijarDispositivo(IdDeObjetoDeSonido id);
  // HardwareDeSonido::desconocido: the system's default output.
  IdDeObjetoDeSonido dispositivo() const;

 private:
  friend class MotorDeSonido;
  explicit UnidadDeSalidaDeSonido(MotorDeSonido& motor) : motor_(motor) {}
  MotorDeSonido& motor_;
  IdDeObjetoDeSonido dispositivo_ = HardwareDeSonido::desconocido;
};

// AVAudioInputNode: the default input device.
class NodoDeEntradaDeSonido {
 public:
  // outputFormat(forBus:): 32-bit float, non-interleaved, at the default
  // input's rate and channels; 0 Hz and 0 channels without an input.
  FormatoDeSonido formatoDeSalida(std::uint32_t bus) const;
  // installTap(onBus:bufferSize:format:block:); one tap per bus.
  void instalarTap(std::uint32_t bus, std::uint32_t tamanoDeBufer, const FormatoDeSonido& formato, BloqueDeTap bloque);
  // removeTap(onBus:); waits for a tap block in progress.
  void quitarTap(std::uint32_t bus);
  bool tieneTap(std::uint32_t bus) const;

 private:
  friend class MotorDeSonido;
  explicit NodoDeEntradaDeSonido(MotorDeSonido& motor) : motor_(motor) {}
  MotorDeSonido& motor_;
  std::optional<BloqueDeTap> tap_;
};

class MotorDeSonido {
 public:
  MotorDeSonido();
  ~MotorDeSonido();
  MotorDeSonido(const MotorDeSonido&) = delete;
  MotorDeSonido& operator=(const MotorDeSonido&) = delete;

  // attach / detach / connect(_:to:mainMixerNode, format:).
  void adjuntar(std::shared_ptr<NodoFuenteDeSonido> nodo);
  void separar(const std::shared_ptr<NodoFuenteDeSonido>& nodo);
  void conectarAlMezcladorPrincipal(const std::shared_ptr<NodoFuenteDeSonido>& nodo, const FormatoDeSonido& formato);

  UnidadDeSalidaDeSonido& unidadDeSalida() noexcept { return salida_; }
  NodoDeEntradaDeSonido& nodoDeEntrada() noexcept { return entrada_; }

  // start() / stop() / isRunning.
  std::expected<void, ErrorDeSonido> arrancar();
  void detener();
  bool enMarcha() const;

  // --- The simulated I/O ---------------------------------------------------
  // One render cycle of `cuadros` frames on a device: the mix, as 16-bit
  // interleaved stereo, of every running engine that plays there; empty
  // when none does.
  static std::optional<std::vector<std::int16_t>> simularSalida(IdDeObjetoDeSonido dispositivo,
                                                                std::uint32_t cuadros);
  // One microphone buffer to every running engine's input tap on bus 0;
  // answers how many taps got it.
  static std::size_t simularEntrada(const BuferPCMDeSonido& bufer);

 private:
  friend class UnidadDeSalidaDeSonido;
  friend class NodoDeEntradaDeSonido;

  struct Fuente {
    std::shared_ptr<NodoFuenteDeSonido> nodo;
    bool conectada = false;
  };

  void renderizar(std::uint32_t cuadros, std::vector<std::int32_t>& mezcla);

  // Held by every change and by every render or tap, like CoreAudio's I/O
  // lock; it is the stand-in's, not the caller's.
  mutable std::mutex candado_;
  std::vector<Fuente> fuentes_;
  bool enMarcha_ = false;
  double tiempoDeMuestra_ = 0;
  UnidadDeSalidaDeSonido salida_{*this};
  NodoDeEntradaDeSonido entrada_{*this};
};

}  // namespace zv::plataforma
