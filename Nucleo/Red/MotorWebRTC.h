#pragma once
// One WebRTC peer-connection factory together with the three threads it runs
// on (network, worker, signalling). Destroying it releases the factory first
// and stops the threads afterwards: a factory released after its threads
// have stopped hangs.
//
// The process-wide factories of ConexionWebRTC keep theirs for the whole
// process; tests make their own and drop every peer connection of it first.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace zv {

class MotorWebRTC {
 public:
  struct Partes {
    // Absent: WebRTC's own audio device (a silent dummy in this build).
    rtc::scoped_refptr<webrtc::AudioDeviceModule> sonido;
    // Absent: no video of that direction (an empty list of codecs).
    std::unique_ptr<webrtc::VideoEncoderFactory> codificadores;
    std::unique_ptr<webrtc::VideoDecoderFactory> decodificadores;
    // The field-trials text this factory reads; absent: the process's global one.
    std::optional<std::string> pruebasDeCampo;
    // The networks candidates are gathered on. Absent: the one set with
    // fijarRed, else every interface of the machine (loopback excluded).
    std::unique_ptr<rtc::NetworkManager> red;
  };

  explicit MotorWebRTC(Partes partes);
  ~MotorWebRTC();
  MotorWebRTC(const MotorWebRTC&) = delete;
  MotorWebRTC& operator=(const MotorWebRTC&) = delete;

  const rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>& fabrica() const noexcept { return fabrica_; }
  rtc::Thread* hiloDeRed() const noexcept { return red_.get(); }
  rtc::Thread* hiloDeTrabajo() const noexcept { return trabajo_.get(); }
  rtc::Thread* hiloDeSenalizacion() const noexcept { return senalizacion_.get(); }

  // Tests only: every factory made after this call gathers candidates on the
  // networks that `crear` makes (loopback counts as one), never on the
  // machine's own interfaces. Returns false when a factory that gathers
  // everywhere already exists.
  using CreadorDeRed = std::function<std::unique_ptr<rtc::NetworkManager>()>;
  static bool fijarRed(CreadorDeRed crear);

  // Factories made in this process so far.
  static std::size_t creados() noexcept;

 private:
  std::unique_ptr<rtc::Thread> red_;
  std::unique_ptr<rtc::Thread> trabajo_;
  std::unique_ptr<rtc::Thread> senalizacion_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> fabrica_;
};

}  // namespace zv
