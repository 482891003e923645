#pragma once
// The host's audio device for WebRTC. Recording sends the Mac's own sound:
// the screen capture hands every audio sample buffer to entregar(), which
// turns 32-bit float PCM into interleaved 16-bit stereo for the engine.
// Playout plays the viewer's microphone, only when the user allowed it, on
// the chosen output device.
//
// One instance serves the whole process; the host's peer-connection factory
// takes it as its AudioDeviceModule and the capture reaches it through the
// same reference.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Nucleo/Medios/AdaptadorDeSonido.h"
#include "Nucleo/Medios/ReproductorDeSonido.h"
#include "Plataforma/Concurrencia/Protegido.h"
#include "Plataforma/Sonido/MuestraDeSonido.h"
#include "api/scoped_refptr.h"

namespace zv {

class SonidoDeLaMac : public AdaptadorDeSonido {
 public:
  static constexpr double frecuencia = 48000.0;
  static constexpr int canales = 2;

  struct Estado {
    std::shared_ptr<DelegadoDeSonido> delegado;
    bool grabacionLista = false;
    bool grabando = false;
    bool reproduccionLista = false;
  };

  static rtc::scoped_refptr<SonidoDeLaMac> crear();

  // The capture's sound queue, one call at a time. Delivers nothing while
  // the engine is not recording.
  void entregar(const plataforma::MuestraDeSonido& muestra);

  // Written by the host session while it prepares each offer.
  plataforma::Protegido<bool> reproduccionPermitida{false};
  // CoreAudio UID of the playout device; empty: the system's default output.
  plataforma::Protegido<std::optional<std::string>> dispositivoDeReproduccion;

  // --- The device (the engine's threads) ----------------------------------
  double frecuenciaDeEntrada() const override { return frecuencia; }
  double duracionDeEntrada() const override { return 0.01; }
  int canalesDeEntrada() const override { return canales; }
  double latenciaDeEntrada() const override { return 0; }
  double frecuenciaDeSalida() const override { return frecuencia; }
  double duracionDeSalida() const override { return 0.01; }
  int canalesDeSalida() const override { return canales; }
  double latenciaDeSalida() const override { return 0; }

  bool inicializado() const override;
  bool reproduccionInicializada() const override;
  bool reproduciendo() const override;
  bool grabacionInicializada() const override;
  bool grabando() const override;

  bool inicializar(std::shared_ptr<DelegadoDeSonido> delegado) override;
  // Also stops the player, so that its render can no longer reach an engine
  // that is going away.
  bool terminar() override;
  bool inicializarReproduccion() override;
  bool iniciarReproduccion() override;
  bool detenerReproduccion() override;
  bool inicializarGrabacion() override;
  bool iniciarGrabacion() override;
  bool detenerGrabacion() override;

 protected:
  SonidoDeLaMac() = default;
  ~SonidoDeLaMac() override = default;

 private:
  Estado leerEstado() const { return estado_.leer(); }

  plataforma::Protegido<Estado> estado_;
  ReproductorDeSonido reproductor_;
  // The capture's sound queue only.
  std::vector<std::int16_t> intercalado_;
  std::int64_t entregados_ = 0;
};

}  // namespace zv
