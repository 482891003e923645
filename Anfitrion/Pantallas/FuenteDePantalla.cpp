/*
 * Turns captured pixel buffers into WebRTC video frames. The capturer hands each buffer with its
 * time to the source, which moves the time to WebRTC's clock, asks the inherited adapter whether
 * and at what size the frame goes out, scales it if needed and passes it on. The aligner keeps
 * state between frames, so it is used under candado_.
 */
#include "Anfitrion/Pantallas/FuenteDePantalla.h"

#include "Nucleo/Medios/BuferDePixelesNativo.h"
#include "Plataforma/Video/EscaladoDePixeles.h"
#include "api/make_ref_counted.h"
#include "api/video/video_frame.h"
#include "media/base/video_common.h"
#include "rtc_base/time_utils.h"

namespace zv {

rtc::scoped_refptr<FuenteDePantalla> FuenteDePantalla::crear() { return rtc::make_ref_counted<FuenteDePantalla>(); }

// The rate becomes the interval between frames in nanoseconds: 30 a second gives 33,333,333.
void FuenteDePantalla::adaptarFormatoDeSalida(int ancho, int alto, int cuadrosPorSegundo) {
  cricket::VideoFormat formato(ancho, alto, cricket::VideoFormat::FpsToInterval(cuadrosPorSegundo), 0);
  video_adapter()->OnOutputFormatRequest(formato);
}

void FuenteDePantalla::capturado(const CapturadorDePantalla&, std::shared_ptr<plataforma::BuferDePixeles> pixeles,
                                 std::int64_t nanosegundos) {
  if (!pixeles) return;
  const std::int64_t microsegundos = nanosegundos / rtc::kNumNanosecsPerMicrosec;
  std::int64_t traducido;
  {
    // Done before the adapter decides, so dropped frames also feed the clock estimate.
    std::lock_guard bloqueo(candado_);
    traducido = alineador_.TranslateTimestamp(microsegundos, rtc::TimeMicros());
  }
  int ancho, alto, recorteAncho, recorteAlto, x, y;
  if (!AdaptFrame(pixeles->ancho(), pixeles->alto(), microsegundos, &ancho, &alto, &recorteAncho, &recorteAlto, &x, &y))
    return;
  // The encoder takes the buffer as it is; only when the adapter asks for
  // another size is a scaled copy made.
  if (ancho != pixeles->ancho() || alto != pixeles->alto()) {
    // The adapter's crop is scaled into a new buffer, leaving the caller's untouched; if the
    // buffer or the scaling fails, the frame is dropped.
    auto escalado = plataforma::BuferDePixeles::crear(ancho, alto, pixeles->formato());
    if (!escalado || !plataforma::escalarPixeles(*pixeles, x, y, recorteAncho, recorteAlto, *escalado)) return;
    pixeles = std::move(escalado);
  }
  OnFrame(webrtc::VideoFrame::Builder()
              .set_video_frame_buffer(BuferDePixelesNativo::crear(std::move(pixeles)))
              .set_rotation(webrtc::kVideoRotation_0)
              .set_timestamp_us(traducido)
              .build());
}

void CapturadorDePantalla::capturar(std::shared_ptr<plataforma::BuferDePixeles> pixeles,
                                    std::int64_t nanosegundos) const {
  if (delegado_) delegado_->capturado(*this, std::move(pixeles), nanosegundos);
}

}  // namespace zv
