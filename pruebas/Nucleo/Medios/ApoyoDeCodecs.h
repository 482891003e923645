/*
 * Feeds the codec tests and collects what comes out. Frames wrapped from native pixel buffers go
 * into an encoder under fixed settings; the encoded results are copied under a mutex, so a test
 * waits for a number of them and then examines bytes, types and NAL units at leisure. Decoded
 * images are simply appended. The fixture points the home folder and the log at a temporary place
 * before a test and puts both back afterwards, once pending log writes are done.
 */
#pragma once
// Test support for the WebRTC encoder and decoder: callbacks that record
// what they receive, native frames of the synthetic screen, and a fixture
// with a private log folder, a log sink and the video stand-in reset.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Nucleo/Medios/BuferDePixelesNativo.h"
#include "Nucleo/Medios/UnidadesNAL.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "Plataforma/Video/SimulacionDeVideo.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"
#include "comun/CarpetaTemporal.h"
#include "comun/PantallaSintetica.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace zv::pruebas {

struct CuadroRecibido {
  std::vector<std::uint8_t> datos;
  webrtc::VideoFrameType tipo;
  std::uint32_t ancho, alto, rtp;
  std::int64_t capturaMs;
  webrtc::VideoContentType contenido;
  int qp;
  webrtc::VideoCodecType codec;
  webrtc::H264PacketizationMode empaquetado;
  webrtc::EncodedImage imagen;
};

class ReceptorDeCuadros : public webrtc::EncodedImageCallback {
 public:
  // With false a frame is still recorded, but the encoder is told that sending failed.
  bool aceptar = true;

  // info may be null: the frame then counts as generic and single NAL unit. The packetization mode
  // sits in a union of per-codec data, so it means something only when the codec is H.264.
  Result OnEncodedImage(const webrtc::EncodedImage& i, const webrtc::CodecSpecificInfo* info) override {
    std::lock_guard l(candado_);
    CuadroRecibido c{{i.data(), i.data() + i.size()},
                     i._frameType,
                     i._encodedWidth,
                     i._encodedHeight,
                     i.Timestamp(),
                     i.capture_time_ms_,
                     i.content_type_,
                     i.qp_,
                     info ? info->codecType : webrtc::kVideoCodecGeneric,
                     info ? info->codecSpecific.H264.packetization_mode : webrtc::H264PacketizationMode::SingleNalUnit,
                     i};
    cuadros_.push_back(std::move(c));
    cambio_.notify_all();
    return Result(aceptar ? Result::OK : Result::ERROR_SEND_FAILED);
  }
  // n counts from the receiver's construction, not from the last call: after esperar(2),
  // esperar(3) waits for one more. Returns a copy of all frames so far, perhaps more than n, or
  // fewer when the 30 seconds run out, so check the size before indexing.
  std::vector<CuadroRecibido> esperar(std::size_t n) {
    std::unique_lock l(candado_);
    cambio_.wait_for(l, std::chrono::seconds(30), [&] { return cuadros_.size() >= n; });
    return cuadros_;
  }

 private:
  std::mutex candado_;
  std::condition_variable cambio_;
  std::vector<CuadroRecibido> cuadros_;
};

class ReceptorDeImagenes : public webrtc::DecodedImageCallback {
 public:
  // No lock here: read cuadros only when no decoder call can be running.
  int32_t Decoded(webrtc::VideoFrame& f) override {
    cuadros.push_back(f);
    return 0;
  }
  std::vector<webrtc::VideoFrame> cuadros;
};

inline webrtc::VideoFrame cuadroNativo(std::shared_ptr<plataforma::BuferDePixeles> b, std::uint32_t rtp,
                                       std::int64_t microsegundos) {
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(BuferDePixelesNativo::crear(std::move(b)))
      .set_timestamp_rtp(rtp)
      .set_timestamp_us(microsegundos)
      .build();
}

inline webrtc::VideoCodec ajustesDeWebRTC(int ancho, int alto, unsigned kbps, unsigned cps) {
  webrtc::VideoCodec c;
  c.width = static_cast<std::uint16_t>(ancho);
  c.height = static_cast<std::uint16_t>(alto);
  c.startBitrate = kbps;
  c.maxFramerate = cps;
  return c;
}

// The two kinds of encoded frame.
inline constexpr auto clave = webrtc::VideoFrameType::kVideoFrameKey;
inline constexpr auto delta = webrtc::VideoFrameType::kVideoFrameDelta;

inline const webrtc::VideoEncoder::Settings ajustesDeNucleos{webrtc::VideoEncoder::Capabilities(false), 1, 1200};

// NAL unit types of an Annex B buffer, in order.
inline std::vector<int> tiposDeUnidades(const std::vector<std::uint8_t>& annexB, bool h264) {
  std::vector<int> r;
  // The type is the low five bits of the first byte in H.264 (0x67 gives 7) and the six bits after
  // the top one in HEVC (0x40 gives 32).
  for (const auto& u : UnidadesNAL::desdeAnnexB(annexB)) r.push_back(h264 ? (u[0] & 0x1F) : ((u[0] >> 1) & 0x3F));
  return r;
}

class PruebaDeCodecs : public ::testing::Test {
 protected:
  void SetUp() override {
    plataforma::Carpetas::fijarHogar(hogar_.ruta());
    Diario::recalcularArchivo();
  }
  void TearDown() override {
    plataforma::SimulacionDeVideo::restablecer();
    // Order matters: pending lines are written while the home is still the temporary one, and the
    // log file is worked out again only after the home is restored.
    Diario::esperarEscrituras();
    plataforma::Carpetas::restablecerHogar();
    Diario::recalcularArchivo();
  }
  std::size_t cuantas(std::string_view texto) const {
    std::size_t n = 0;
    for (const auto& t : registro.textos()) n += t == texto;
    return n;
  }
  std::size_t cuantasEmpiezan(std::string_view prefijo) const {
    std::size_t n = 0;
    for (const auto& t : registro.textos()) n += t.starts_with(prefijo);
    return n;
  }

  CarpetaTemporal hogar_;
  plataforma::SumideroDeRegistro registro;
};

}  // namespace zv::pruebas
