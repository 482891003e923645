#pragma once
// WebRTC's AudioDeviceModule on top of a platform audio device of the
// delegate kind: one that answers its formats and state, is initialised with
// a delegate, and initialises, starts and stops playout and recording. A
// device derives from this and implements those members; the engine talks to
// it as an AudioDeviceModule.
//
// The delegate is a DelegadoDeTransporte that lives as long as the module
// and feeds whatever AudioTransport is registered. A registered transport is
// never reached after it is replaced: replacing it while playing stops
// playout first, and the recorded path waits for a delivery in progress.

#include <cstdint>
#include <memory>

#include "Nucleo/Medios/DelegadoDeTransporte.h"
#include "modules/audio_device/include/audio_device.h"

namespace zv {

class AdaptadorDeSonido : public webrtc::AudioDeviceModule {
 public:
  // --- The platform device: the engine calls these from its own threads.
  virtual double frecuenciaDeEntrada() const = 0;
  virtual double duracionDeEntrada() const = 0;
  virtual int canalesDeEntrada() const = 0;
  virtual double latenciaDeEntrada() const = 0;
  virtual double frecuenciaDeSalida() const = 0;
  virtual double duracionDeSalida() const = 0;
  virtual int canalesDeSalida() const = 0;
  virtual double latenciaDeSalida() const = 0;

  virtual bool inicializado() const = 0;
  virtual bool reproduccionInicializada() const = 0;
  virtual bool reproduciendo() const = 0;
  virtual bool grabacionInicializada() const = 0;
  virtual bool grabando() const = 0;

  virtual bool inicializar(std::shared_ptr<DelegadoDeSonido> delegado) = 0;
  virtual bool terminar() = 0;
  virtual bool inicializarReproduccion() = 0;
  virtual bool iniciarReproduccion() = 0;
  virtual bool detenerReproduccion() = 0;
  virtual bool inicializarGrabacion() = 0;
  virtual bool iniciarGrabacion() = 0;
  virtual bool detenerGrabacion() = 0;

  // --- webrtc::AudioDeviceModule ------------------------------------------
  int32_t ActiveAudioLayer(AudioLayer* capa) const final;
  int32_t RegisterAudioCallback(webrtc::AudioTransport* transporte) final;
  int32_t Init() final;
  int32_t Terminate() final;
  bool Initialized() const final;

  int16_t PlayoutDevices() final;
  int16_t RecordingDevices() final;
  int32_t PlayoutDeviceName(uint16_t indice, char nombre[webrtc::kAdmMaxDeviceNameSize],
                            char guid[webrtc::kAdmMaxGuidSize]) final;
  int32_t RecordingDeviceName(uint16_t indice, char nombre[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) final;
  int32_t SetPlayoutDevice(uint16_t indice) final;
  int32_t SetPlayoutDevice(WindowsDeviceType tipo) final;
  int32_t SetRecordingDevice(uint16_t indice) final;
  int32_t SetRecordingDevice(WindowsDeviceType tipo) final;

  int32_t PlayoutIsAvailable(bool* disponible) final;
  int32_t InitPlayout() final;
  bool PlayoutIsInitialized() const final;
  int32_t RecordingIsAvailable(bool* disponible) final;
  int32_t InitRecording() final;
  bool RecordingIsInitialized() const final;

  int32_t StartPlayout() final;
  int32_t StopPlayout() final;
  bool Playing() const final;
  int32_t StartRecording() final;
  int32_t StopRecording() final;
  bool Recording() const final;

  int32_t InitSpeaker() final;
  bool SpeakerIsInitialized() const final;
  int32_t InitMicrophone() final;
  bool MicrophoneIsInitialized() const final;

  int32_t SpeakerVolumeIsAvailable(bool* disponible) final;
  int32_t SetSpeakerVolume(uint32_t volumen) final;
  int32_t SpeakerVolume(uint32_t* volumen) const final;
  int32_t MaxSpeakerVolume(uint32_t* volumen) const final;
  int32_t MinSpeakerVolume(uint32_t* volumen) const final;
  int32_t MicrophoneVolumeIsAvailable(bool* disponible) final;
  int32_t SetMicrophoneVolume(uint32_t volumen) final;
  int32_t MicrophoneVolume(uint32_t* volumen) const final;
  int32_t MaxMicrophoneVolume(uint32_t* volumen) const final;
  int32_t MinMicrophoneVolume(uint32_t* volumen) const final;
  int32_t SpeakerMuteIsAvailable(bool* disponible) final;
  int32_t SetSpeakerMute(bool silenciar) final;
  int32_t SpeakerMute(bool* silenciado) const final;
  int32_t MicrophoneMuteIsAvailable(bool* disponible) final;
  int32_t SetMicrophoneMute(bool silenciar) final;
  int32_t MicrophoneMute(bool* silenciado) const final;

  int32_t StereoPlayoutIsAvailable(bool* disponible) const final;
  int32_t SetStereoPlayout(bool activar) final;
  int32_t StereoPlayout(bool* activado) const final;
  int32_t StereoRecordingIsAvailable(bool* disponible) const final;
  int32_t SetStereoRecording(bool activar) final;
  int32_t StereoRecording(bool* activado) const final;

  int32_t PlayoutDelay(uint16_t* milisegundos) const final;

  bool BuiltInAECIsAvailable() const final { return false; }
  bool BuiltInAGCIsAvailable() const final { return false; }
  bool BuiltInNSIsAvailable() const final { return false; }
  int32_t EnableBuiltInAEC(bool) final { return -1; }
  int32_t EnableBuiltInAGC(bool) final { return -1; }
  int32_t EnableBuiltInNS(bool) final { return -1; }

 protected:
  AdaptadorDeSonido();
  ~AdaptadorDeSonido() override;

 private:
  const std::shared_ptr<DelegadoDeTransporte> delegado_;
};

}  // namespace zv
