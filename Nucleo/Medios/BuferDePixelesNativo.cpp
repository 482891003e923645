/*
 * Carries a platform pixel buffer through WebRTC inside a native frame buffer and takes it out
 * again on the encoder's side.
 */
#include "Nucleo/Medios/BuferDePixelesNativo.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "api/make_ref_counted.h"
#include "api/video/i420_buffer.h"

namespace zv {

rtc::scoped_refptr<BuferDePixelesNativo> BuferDePixelesNativo::crear(
    std::shared_ptr<plataforma::BuferDePixeles> pixeles) {
  // width and height read pixeles_ without a check, so an empty buffer is refused here.
  if (!pixeles) return nullptr;
  return rtc::make_ref_counted<BuferDePixelesNativo>(std::move(pixeles));
}

std::shared_ptr<plataforma::BuferDePixeles> BuferDePixelesNativo::pixelesDe(const webrtc::VideoFrameBuffer* bufer) {
  // kNative alone is not proof, as other classes may report it too; the cast decides.
  if (!bufer || bufer->type() != Type::kNative) return nullptr;
  auto* nativo = dynamic_cast<const BuferDePixelesNativo*>(bufer);
  return nativo ? nativo->pixeles_ : nullptr;
}

std::string BuferDePixelesNativo::nombreDeClase(const webrtc::VideoFrameBuffer* bufer) {
  if (!bufer) return "nil";
  const char* crudo = typeid(*bufer).name();
  int estado = 0;
  char* legible = abi::__cxa_demangle(crudo, nullptr, nullptr, &estado);
  std::string r = estado == 0 && legible ? legible : crudo;
  // __cxa_demangle allocates with malloc, so r takes its copy before this; freeing null after a
  // failure does nothing.
  std::free(legible);
  return r;
}

rtc::scoped_refptr<webrtc::I420BufferInterface> BuferDePixelesNativo::ToI420() {
  auto i420 = webrtc::I420Buffer::Create(width(), height());
  if (!pixeles_->copiarAI420(i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(), i420->StrideU(),
                             i420->MutableDataV(), i420->StrideV()))
    return nullptr;
  return i420;
}

}  // namespace zv
