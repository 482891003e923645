#pragma once
// The video source of a streamed screen and the capturer that feeds it, as
// a session holds them for its main screen and each extra screen: a
// screen-cast source (WebRTC's video source for screen casting) that takes
// captured pixel buffers as native frames, adapts them to the output format
// asked for, and translates the capture clock to WebRTC's; and the
// capturer, whose delegate that source is.
//
// Threads: frames may come from any one queue at a time; the format may be
// changed from any thread.

#include <cstdint>
#include <memory>
#include <mutex>

#include "Plataforma/Video/BuferDePixeles.h"
#include "api/scoped_refptr.h"
#include "media/base/adapted_video_track_source.h"
#include "rtc_base/timestamp_aligner.h"

namespace zv {

class CapturadorDePantalla;

class FuenteDePantalla : public rtc::AdaptedVideoTrackSource {
 public:
  static rtc::scoped_refptr<FuenteDePantalla> crear();

  // adaptOutputFormat(toWidth:height:fps:): frames no larger than this, at
  // most this often.
  void adaptarFormatoDeSalida(int ancho, int alto, int cuadrosPorSegundo);

  // The capturer's delegate: one frame, time stamped in nanoseconds of the
  // host clock. Dropped while nobody wants frames or to keep the rate.
  void capturado(const CapturadorDePantalla& capturador, std::shared_ptr<plataforma::BuferDePixeles> pixeles,
                 std::int64_t nanosegundos);

  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return true; }
  absl::optional<bool> needs_denoising() const override { return false; }

 protected:
  FuenteDePantalla() = default;
  ~FuenteDePantalla() override = default;

 private:
  std::mutex candado_;
  rtc::TimestampAligner alineador_;
};

class CapturadorDePantalla {
 public:
  explicit CapturadorDePantalla(rtc::scoped_refptr<FuenteDePantalla> delegado) : delegado_(std::move(delegado)) {}

  // A frame the capture took: the pixel buffer, rotation 0, its time stamp.
  void capturar(std::shared_ptr<plataforma::BuferDePixeles> pixeles, std::int64_t nanosegundos) const;

  const rtc::scoped_refptr<FuenteDePantalla>& delegado() const noexcept { return delegado_; }

 private:
  rtc::scoped_refptr<FuenteDePantalla> delegado_;
};

}  // namespace zv
