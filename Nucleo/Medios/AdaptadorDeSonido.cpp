/*
 * Answers the WebRTC audio engine by passing its calls to the device members a subclass
 * implements, turning their bool results into 0 and -1. One DelegadoDeTransporte is made with the
 * adapter, handed to the device in Init and given the engine's AudioTransport by
 * RegisterAudioCallback, so the transport can change without initialising the device again.
 * Starting playout or recording first resets that side of the delegate. Device choice, volume and
 * mute are not offered: the engine sees one device per direction, at index 0, and no controls.
 */
#include "Nucleo/Medios/AdaptadorDeSonido.h"

#include <cmath>
#include <cstring>

namespace zv {
namespace {

int32_t codigo(bool bien) { return bien ? 0 : -1; }

// Both directions share this answer for their single device: index 0 is "default" with an empty
// guid, and other indexes fail without touching the buffers. strncpy zero-fills the rest of the
// name, so nombre must really have kAdmMaxDeviceNameSize bytes.
int32_t nombrar(uint16_t indice, char nombre[webrtc::kAdmMaxDeviceNameSize], char guid[webrtc::kAdmMaxGuidSize]) {
  if (indice != 0) return -1;
  if (nombre) std::strncpy(nombre, "default", webrtc::kAdmMaxDeviceNameSize);
  if (guid) guid[0] = '\0';
  return 0;
}

// The query itself succeeds with 0 and the absence goes into *disponible; the matching setters and
// getters then return -1.
int32_t sinVolumen(bool* disponible) {
  if (disponible) *disponible = false;
  return 0;
}

}  // namespace

AdaptadorDeSonido::AdaptadorDeSonido() : delegado_(std::make_shared<DelegadoDeTransporte>()) {}

AdaptadorDeSonido::~AdaptadorDeSonido() = default;

int32_t AdaptadorDeSonido::ActiveAudioLayer(AudioLayer* capa) const {
  if (capa) *capa = kPlatformDefaultAudio;
  return 0;
}

// Registering the transport already in place leaves playout running. Otherwise the stop comes
// before the swap, and nothing here restarts playout: the engine has to call StartPlayout again.
int32_t AdaptadorDeSonido::RegisterAudioCallback(webrtc::AudioTransport* transporte) {
  // The real-time render reads the transport without a lock: it must not be
  // running while the transport it reads goes away.
  if (transporte != delegado_->transporte() && reproduciendo()) detenerReproduccion();
  delegado_->fijarTransporte(transporte);
  return 0;
}

int32_t AdaptadorDeSonido::Init() { return codigo(inicializar(delegado_)); }
int32_t AdaptadorDeSonido::Terminate() { return codigo(terminar()); }
bool AdaptadorDeSonido::Initialized() const { return inicializado(); }

int16_t AdaptadorDeSonido::PlayoutDevices() { return 1; }
int16_t AdaptadorDeSonido::RecordingDevices() { return 1; }

int32_t AdaptadorDeSonido::PlayoutDeviceName(uint16_t indice, char nombre[webrtc::kAdmMaxDeviceNameSize],
                                             char guid[webrtc::kAdmMaxGuidSize]) {
  return nombrar(indice, nombre, guid);
}

int32_t AdaptadorDeSonido::RecordingDeviceName(uint16_t indice, char nombre[webrtc::kAdmMaxDeviceNameSize],
                                               char guid[webrtc::kAdmMaxGuidSize]) {
  return nombrar(indice, nombre, guid);
}

// The device chooses its own input and output.
int32_t AdaptadorDeSonido::SetPlayoutDevice(uint16_t indice) { return indice == 0 ? 0 : -1; }
int32_t AdaptadorDeSonido::SetPlayoutDevice(WindowsDeviceType) { return 0; }
int32_t AdaptadorDeSonido::SetRecordingDevice(uint16_t indice) { return indice == 0 ? 0 : -1; }
int32_t AdaptadorDeSonido::SetRecordingDevice(WindowsDeviceType) { return 0; }

int32_t AdaptadorDeSonido::PlayoutIsAvailable(bool* disponible) {
  if (disponible) *disponible = true;
  return 0;
}

int32_t AdaptadorDeSonido::InitPlayout() { return codigo(inicializarReproduccion()); }
bool AdaptadorDeSonido::PlayoutIsInitialized() const { return reproduccionInicializada(); }

int32_t AdaptadorDeSonido::RecordingIsAvailable(bool* disponible) {
  if (disponible) *disponible = true;
  return 0;
}

int32_t AdaptadorDeSonido::InitRecording() { return codigo(inicializarGrabacion()); }
bool AdaptadorDeSonido::RecordingIsInitialized() const { return grabacionInicializada(); }

int32_t AdaptadorDeSonido::StartPlayout() {
  // A running player keeps its render; only a stopped one may drop the
  // leftover of an earlier playout.
  if (reproduciendo()) return 0;
  // The reset has to come before the device starts, since from then on the render may be reading
  // the delegate.
  delegado_->reiniciarReproduccion();
  return codigo(iniciarReproduccion());
}

int32_t AdaptadorDeSonido::StopPlayout() { return codigo(detenerReproduccion()); }
bool AdaptadorDeSonido::Playing() const { return reproduciendo(); }

// Same order as StartPlayout: a second call while recording succeeds without resetting the
// delegate in the middle of a capture.
int32_t AdaptadorDeSonido::StartRecording() {
  if (grabando()) return 0;
  delegado_->reiniciarGrabacion();
  return codigo(iniciarGrabacion());
}

int32_t AdaptadorDeSonido::StopRecording() { return codigo(detenerGrabacion()); }
bool AdaptadorDeSonido::Recording() const { return grabando(); }

// Speaker and microphone have no set-up of their own; InitPlayout and InitRecording do the work on
// the device.
int32_t AdaptadorDeSonido::InitSpeaker() { return 0; }
bool AdaptadorDeSonido::SpeakerIsInitialized() const { return true; }
int32_t AdaptadorDeSonido::InitMicrophone() { return 0; }
bool AdaptadorDeSonido::MicrophoneIsInitialized() const { return true; }

int32_t AdaptadorDeSonido::SpeakerVolumeIsAvailable(bool* disponible) { return sinVolumen(disponible); }
int32_t AdaptadorDeSonido::SetSpeakerVolume(uint32_t) { return -1; }
int32_t AdaptadorDeSonido::SpeakerVolume(uint32_t*) const { return -1; }
int32_t AdaptadorDeSonido::MaxSpeakerVolume(uint32_t*) const { return -1; }
int32_t AdaptadorDeSonido::MinSpeakerVolume(uint32_t*) const { return -1; }
int32_t AdaptadorDeSonido::MicrophoneVolumeIsAvailable(bool* disponible) { return sinVolumen(disponible); }
int32_t AdaptadorDeSonido::SetMicrophoneVolume(uint32_t) { return -1; }
int32_t AdaptadorDeSonido::MicrophoneVolume(uint32_t*) const { return -1; }
int32_t AdaptadorDeSonido::MaxMicrophoneVolume(uint32_t*) const { return -1; }
int32_t AdaptadorDeSonido::MinMicrophoneVolume(uint32_t*) const { return -1; }
int32_t AdaptadorDeSonido::SpeakerMuteIsAvailable(bool* disponible) { return sinVolumen(disponible); }
int32_t AdaptadorDeSonido::SetSpeakerMute(bool) { return -1; }
int32_t AdaptadorDeSonido::SpeakerMute(bool*) const { return -1; }
int32_t AdaptadorDeSonido::MicrophoneMuteIsAvailable(bool* disponible) { return sinVolumen(disponible); }
int32_t AdaptadorDeSonido::SetMicrophoneMute(bool) { return -1; }
int32_t AdaptadorDeSonido::MicrophoneMute(bool*) const { return -1; }

int32_t AdaptadorDeSonido::StereoPlayoutIsAvailable(bool* disponible) const {
  if (disponible) *disponible = canalesDeSalida() == 2;
  return 0;
}

// The channel count belongs to the device and is not changed here, so a request succeeds only when
// it matches: with two output channels true gives 0 and false gives -1; with one, the reverse.
int32_t AdaptadorDeSonido::SetStereoPlayout(bool activar) { return activar == (canalesDeSalida() == 2) ? 0 : -1; }

int32_t AdaptadorDeSonido::StereoPlayout(bool* activado) const {
  if (activado) *activado = canalesDeSalida() == 2;
  return 0;
}

int32_t AdaptadorDeSonido::StereoRecordingIsAvailable(bool* disponible) const {
  if (disponible) *disponible = canalesDeEntrada() == 2;
  return 0;
}

// Same rule as SetStereoPlayout, on the input channels.
int32_t AdaptadorDeSonido::SetStereoRecording(bool activar) { return activar == (canalesDeEntrada() == 2) ? 0 : -1; }

int32_t AdaptadorDeSonido::StereoRecording(bool* activado) const {
  if (activado) *activado = canalesDeEntrada() == 2;
  return 0;
}

int32_t AdaptadorDeSonido::PlayoutDelay(uint16_t* milisegundos) const {
  // The device answers in seconds: 0.0213 becomes 21.3 and rounds to 21 ms. The result has to fit
  // 16 bits, at most 65535 ms.
  if (milisegundos) *milisegundos = uint16_t(std::lround(latenciaDeSalida() * 1000));
  return 0;
}

}  // namespace zv
