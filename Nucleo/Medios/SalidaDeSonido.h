#pragma once
// The viewer's audio device for WebRTC: plays the host's sound on the
// system's default output through an audio engine, and records the local
// microphone converted to 16-bit mono 48 kHz to send it to the host.
// The viewer's peer-connection factory makes the one instance.

#include <memory>

#include "Nucleo/Medios/AdaptadorDeSonido.h"
#include "Plataforma/Concurrencia/Protegido.h"
#include "Plataforma/Sonido/MotorDeSonido.h"
#include "api/scoped_refptr.h"

namespace zv {

class SalidaDeSonido : public AdaptadorDeSonido {
 public:
  struct Estado {
    std::shared_ptr<DelegadoDeSonido> delegado;
    bool lista = false;           // playout initialised
    bool tocando = false;         // playing
    bool grabacionLista = false;  // recording initialised
    bool grabando = false;        // recording
  };

  static rtc::scoped_refptr<SalidaDeSonido> crear();

  // 128-frame hardware buffers on the default output instead of 512; the
  // viewer app sets it, any thread. Applied at each start of playout.
  static inline plataforma::Protegido<bool> bajaLatencia;
  static void aplicarBajaLatencia();

  // --- The device (the engine's threads) ----------------------------------
  double frecuenciaDeEntrada() const override { return 48000; }
  double duracionDeEntrada() const override { return 0.01; }
  int canalesDeEntrada() const override { return 1; }
  double latenciaDeEntrada() const override { return 0; }
  double frecuenciaDeSalida() const override { return 48000; }
  double duracionDeSalida() const override { return 0.01; }
  int canalesDeSalida() const override { return 2; }
  double latenciaDeSalida() const override { return 0; }

  bool inicializado() const override;
  bool reproduccionInicializada() const override;
  bool reproduciendo() const override;
  bool grabacionInicializada() const override;
  bool grabando() const override;

  bool inicializar(std::shared_ptr<DelegadoDeSonido> delegado) override;
  bool terminar() override;
  bool inicializarReproduccion() override;
  bool iniciarReproduccion() override;
  bool detenerReproduccion() override;
  bool inicializarGrabacion() override;
  bool iniciarGrabacion() override;
  bool detenerGrabacion() override;

 protected:
  SalidaDeSonido() = default;
  ~SalidaDeSonido() override = default;

 private:
  Estado leerEstado() const { return estado_.leer(); }

  plataforma::Protegido<Estado> estado_;
  plataforma::MotorDeSonido motor_;
  std::shared_ptr<plataforma::NodoFuenteDeSonido> nodo_;
  plataforma::MotorDeSonido microfono_;
};

}  // namespace zv
