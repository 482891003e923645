#pragma once
// Plays 16-bit stereo 48 kHz PCM pulled from a render callback through an
// audio engine's source node, on a chosen output device or the default one.
// The host audio device plays the viewer's microphone with it.

#include <optional>
#include <string>

#include "Nucleo/Medios/DelegadoDeSonido.h"
#include "Plataforma/Concurrencia/Protegido.h"
#include "Plataforma/Sonido/MotorDeSonido.h"

namespace zv {

class ReproductorDeSonido {
 public:
  ReproductorDeSonido() = default;
  ReproductorDeSonido(const ReproductorDeSonido&) = delete;
  ReproductorDeSonido& operator=(const ReproductorDeSonido&) = delete;

  // Builds a fresh source node around `render` and starts the engine on the
  // device with that UID (the default output when absent or unknown).
  // Answers whether the engine started. The engine's threads.
  bool arrancar(RetrollamadaDeReproduccion render, const std::optional<std::string>& dispositivo);
  // Stops the engine; no render runs once this returns. The node stays.
  void detener();
  bool tocando() const { return tocando_.leer(); }

  // Puts on `motor`, in place of `nodo`, a 16-bit stereo 48 kHz source node
  // whose render block pulls each cycle from `render` (bus 0, action flags of
  // its own), connected to the main mixer, as both audio devices play.
  // Answers false, changing nothing, when that format cannot be made.
  static bool ponerNodo(plataforma::MotorDeSonido& motor, std::shared_ptr<plataforma::NodoFuenteDeSonido>& nodo,
                        RetrollamadaDeReproduccion render);

 private:
  plataforma::MotorDeSonido motor_;
  std::shared_ptr<plataforma::NodoFuenteDeSonido> nodo_;
  plataforma::Protegido<bool> tocando_{false};
};

}  // namespace zv
