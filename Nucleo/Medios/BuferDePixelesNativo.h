#pragma once
// A WebRTC frame buffer of native type that wraps one of the platform's
// pixel buffers, so captured frames reach the encoder without conversion.
// Converts to I420 only when WebRTC itself asks.

#include <memory>
#include <string>

#include "Plataforma/Video/BuferDePixeles.h"
#include "api/scoped_refptr.h"
#include "api/video/video_frame_buffer.h"

namespace zv {

class BuferDePixelesNativo : public webrtc::VideoFrameBuffer {
 public:
  static rtc::scoped_refptr<BuferDePixelesNativo> crear(std::shared_ptr<plataforma::BuferDePixeles> pixeles);

  // The pixel buffer behind a WebRTC buffer, or none when it is another kind.
  static std::shared_ptr<plataforma::BuferDePixeles> pixelesDe(const webrtc::VideoFrameBuffer* bufer);
  // The buffer's class name as the runtime gives it, for log lines.
  static std::string nombreDeClase(const webrtc::VideoFrameBuffer* bufer);

  const std::shared_ptr<plataforma::BuferDePixeles>& pixeles() const noexcept { return pixeles_; }

  Type type() const override { return Type::kNative; }
  int width() const override { return pixeles_->ancho(); }
  int height() const override { return pixeles_->alto(); }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override;

 protected:
  explicit BuferDePixelesNativo(std::shared_ptr<plataforma::BuferDePixeles> pixeles) : pixeles_(std::move(pixeles)) {}
  ~BuferDePixelesNativo() override = default;

 private:
  std::shared_ptr<plataforma::BuferDePixeles> pixeles_;
};

}  // namespace zv
