/*
 * Builds a peer-connection factory on three threads of its own and takes both down in order. The
 * constructor settles the networks first: those passed in, else those of the process-wide creator,
 * else none, which leaves the choice to WebRTC. It then gathers the dependencies, builds the media
 * engine from them and hands everything to the factory. Two process-wide counters record the
 * engines made and those that were given no networks; fijarRed answers from the second.
 */
#include "Nucleo/Red/MotorWebRTC.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "api/audio_codecs/opus_audio_decoder_factory.h"
#include "api/audio_codecs/opus_audio_encoder_factory.h"
#include "api/call/call_factory_interface.h"
#include "api/field_trials.h"
#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"
#include "media/engine/webrtc_media_engine.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace zv {

namespace {

std::mutex candadoDeRed;
MotorWebRTC::CreadorDeRed creadorDeRed;
std::atomic<std::size_t> motoresCreados{0};
// Only goes up: destroying an engine does not lower it, so after the first one made without
// networks fijarRed returns false for the rest of the process.
std::atomic<std::size_t> motoresEnTodaLaRed{0};

// A side that sends or receives no video still needs a factory object: the
// media engine asks every one for its codecs.
class SinCodificadores final : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat&) override { return nullptr; }
};

class SinDecodificadores final : public webrtc::VideoDecoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat&) override { return nullptr; }
};

// The name is set before Start because WebRTC applies it as the thread starts.
std::unique_ptr<rtc::Thread> arrancar(std::unique_ptr<rtc::Thread> hilo, const char* nombre) {
  hilo->SetName(nombre, nullptr);
  hilo->Start();
  return hilo;
}

}  // namespace

bool MotorWebRTC::fijarRed(CreadorDeRed crear) {
  std::lock_guard bloqueo(candadoDeRed);
  // Stored even when the answer is false: engines made later use it all the same.
  creadorDeRed = std::move(crear);
  return motoresEnTodaLaRed.load() == 0;
}

std::size_t MotorWebRTC::creados() noexcept { return motoresCreados.load(); }

// What CreatePeerConnectionFactory does, plus the network manager, which
// only the modular form accepts.
MotorWebRTC::MotorWebRTC(Partes partes)
    : red_(arrancar(rtc::Thread::CreateWithSocketServer(), "webrtc-red")),
      trabajo_(arrancar(rtc::Thread::Create(), "webrtc-trabajo")),
      senalizacion_(arrancar(rtc::Thread::Create(), "webrtc-senalizacion")) {
  if (!partes.red) {
    std::lock_guard bloqueo(candadoDeRed);
    // Runs under the lock, so a creator must not call fijarRed or build an engine without networks
    // of its own: either would lock the same mutex again.
    if (creadorDeRed) partes.red = creadorDeRed();
  }
  // Noted now because `partes.red` is moved away below, while the options at the end still depend
  // on it.
  const bool redPropia = static_cast<bool>(partes.red);
  motoresCreados.fetch_add(1);
  if (!redPropia) motoresEnTodaLaRed.fetch_add(1);

  webrtc::PeerConnectionFactoryDependencies dependencias;
  dependencias.network_thread = red_.get();
  dependencias.worker_thread = trabajo_.get();
  dependencias.signaling_thread = senalizacion_.get();
  dependencias.socket_factory = red_->socketserver();
  if (partes.pruebasDeCampo) dependencias.trials = webrtc::FieldTrials::CreateNoGlobal(*partes.pruebasDeCampo);
  dependencias.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory(dependencias.trials.get());
  dependencias.call_factory = webrtc::CreateCallFactory();
  dependencias.event_log_factory = std::make_unique<webrtc::RtcEventLogFactory>(dependencias.task_queue_factory.get());
  dependencias.network_manager = std::move(partes.red);

  cricket::MediaEngineDependencies medios;
  // A plain pointer, like the trials below: `dependencias` keeps ownership. Moving it into the
  // factory later moves the owners, not the objects, so these pointers stay valid.
  medios.task_queue_factory = dependencias.task_queue_factory.get();
  medios.adm = std::move(partes.sonido);
  medios.audio_encoder_factory = webrtc::CreateOpusAudioEncoderFactory();
  medios.audio_decoder_factory = webrtc::CreateOpusAudioDecoderFactory();
  medios.audio_processing = webrtc::AudioProcessingBuilder().Create();
  medios.video_encoder_factory =
      partes.codificadores ? std::move(partes.codificadores) : std::make_unique<SinCodificadores>();
  medios.video_decoder_factory =
      partes.decodificadores ? std::move(partes.decodificadores) : std::make_unique<SinDecodificadores>();
  medios.trials = dependencias.trials.get();
  dependencias.media_engine = cricket::CreateMediaEngine(std::move(medios));

  fabrica_ = webrtc::CreateModularPeerConnectionFactory(std::move(dependencias));
  // The factory may come back null; fabrica() then returns null, and the threads run until
  // destruction.
  if (fabrica_ && redPropia) {
    // The networks given are all that may be used, loopback included.
    webrtc::PeerConnectionFactoryInterface::Options opciones;
    opciones.network_ignore_mask = 0;
    fabrica_->SetOptions(opciones);
  }
}

MotorWebRTC::~MotorWebRTC() {
  // Drops only this object's reference: a copy of fabrica() kept elsewhere would outlive the
  // threads stopped next.
  fabrica_ = nullptr;
  senalizacion_->Stop();
  trabajo_->Stop();
  red_->Stop();
}

}  // namespace zv
