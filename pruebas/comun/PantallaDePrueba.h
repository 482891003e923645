#pragma once
// A moving screen for WebRTC tests and benchmarks: a screen-cast video
// source fed with platform pixel buffers, pictures that carry their own
// number in big black and white blocks (so a decoded frame tells which one
// it was), and a sink that counts and times what the viewer decodes.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Nucleo/Medios/BuferDePixelesNativo.h"
#include "PantallaSintetica.h"
#include "Plataforma/Video/BuferDePixeles.h"
#include "Plataforma/Video/TiposDeVideo.h"
#include "api/make_ref_counted.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "media/base/adapted_video_track_source.h"

namespace zv::pruebas {

// What the screen capture hands WebRTC: native frames around pixel buffers.
class FuenteDePantallaDePrueba : public rtc::AdaptedVideoTrackSource {
 public:
  static rtc::scoped_refptr<FuenteDePantallaDePrueba> crear() {
    return rtc::make_ref_counted<FuenteDePantallaDePrueba>();
  }

  // False when no sink wants the frame yet.
  bool entregar(std::shared_ptr<plataforma::BuferDePixeles> pixeles, std::int64_t microsegundos) {
    int ancho, alto, recorteAncho, recorteAlto, x, y;
    if (!AdaptFrame(pixeles->ancho(), pixeles->alto(), microsegundos, &ancho, &alto, &recorteAncho, &recorteAlto, &x,
                    &y)) {
      return false;
    }
    OnFrame(webrtc::VideoFrame::Builder()
                .set_video_frame_buffer(BuferDePixelesNativo::crear(std::move(pixeles)))
                .set_timestamp_us(microsegundos)
                .set_rotation(webrtc::kVideoRotation_0)
                .build());
    return true;
  }

  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return true; }
  absl::optional<bool> needs_denoising() const override { return false; }
};

// Blocks of the number: 16 bits, most significant first, along the top left.
inline constexpr int ladoDelBloque = 32;

// BGRA pictures of the synthetic desktop of the video tests with a number
// in blocks over their top rows. The desktops of `fondos` successive frames
// are drawn once (drawing one costs more than a frame period at 1080p); the
// pictures cycle through them, so the window moves frame by frame and jumps
// back once a cycle. Each picture is a copy from a pool.
class PantallasNumeradas {
 public:
  PantallasNumeradas(int ancho, int alto, int fondos = 8)
      : piscina_(plataforma::PiscinaDeBuferes::crear(ancho, alto, plataforma::formatoDePixel::bgra)) {
    for (int i = 0; i < fondos; ++i) {
      fondos_.push_back(plataforma::BuferDePixeles::crear(ancho, alto, plataforma::formatoDePixel::bgra));
      dibujarPantalla(*fondos_.back(), i);
    }
  }

  std::shared_ptr<plataforma::BuferDePixeles> crear(std::uint16_t numero) {
    auto b = piscina_->crearBufer();
    const auto& fondo = *fondos_[numero % fondos_.size()];
    for (int y = 0; y < b->alto(); ++y) {
      std::memcpy(b->direccion() + y * b->bytesPorFila(), fondo.direccion() + y * fondo.bytesPorFila(),
                  std::size_t(b->ancho()) * 4);
    }
    for (int y = 0; y < std::min(ladoDelBloque, b->alto()); ++y) {
      auto* fila = reinterpret_cast<std::uint32_t*>(b->direccion() + y * b->bytesPorFila());
      for (int x = 0; x < std::min(16 * ladoDelBloque, b->ancho()); ++x)
        fila[x] = ((numero >> (15 - x / ladoDelBloque)) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    }
    return b;
  }

 private:
  std::shared_ptr<plataforma::PiscinaDeBuferes> piscina_;
  std::vector<std::shared_ptr<plataforma::BuferDePixeles>> fondos_;
};

// The brightness (0-255) of one pixel of a decoded picture.
inline std::optional<int> brillo(const plataforma::BuferDePixeles& b, int x, int y) {
  const std::uint8_t* p = b.direccion(0) + y * b.bytesPorFila(0);
  switch (b.formato()) {
    case plataforma::formatoDePixel::v420:
      return p[x];
    case plataforma::formatoDePixel::bgra:
      return (p[4 * x] + p[4 * x + 1] + p[4 * x + 2]) / 3;
    case plataforma::formatoDePixel::l10r: {
      std::uint32_t v;
      std::memcpy(&v, p + 4 * x, 4);
      return static_cast<int>(((v & 0x3FF) + ((v >> 10) & 0x3FF) + ((v >> 20) & 0x3FF)) / 12);
    }
    default:
      return std::nullopt;
  }
}

// The number a decoded frame carries, read from the middle of each block.
inline std::optional<std::uint16_t> numeroEnCuadro(const webrtc::VideoFrame& cuadro) {
  auto pixeles = BuferDePixelesNativo::pixelesDe(cuadro.video_frame_buffer().get());
  if (!pixeles || pixeles->ancho() < 16 * ladoDelBloque || pixeles->alto() < ladoDelBloque) return std::nullopt;
  std::uint16_t numero = 0;
  for (int i = 0; i < 16; ++i) {
    auto v = brillo(*pixeles, i * ladoDelBloque + ladoDelBloque / 2, ladoDelBloque / 2);
    if (!v) return std::nullopt;
    numero = static_cast<std::uint16_t>((numero << 1) | (*v > 128 ? 1 : 0));
  }
  return numero;
}

// Counts the frames the viewer decodes, with each one's number, size and
// arrival time. Runs on WebRTC's decoding thread: it only reads a few pixels.
class SumideroDeCuadros : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  struct Llegada {
    std::optional<std::uint16_t> numero;
    int ancho, alto;
    std::chrono::steady_clock::time_point momento;
    bool nativo;
    // The brightness at the middle of the picture, when it can be read.
    std::optional<int> brilloCentral{};
  };

  void OnFrame(const webrtc::VideoFrame& cuadro) override {
    const auto momento = std::chrono::steady_clock::now();
    Llegada l{numeroEnCuadro(cuadro), cuadro.width(), cuadro.height(), momento,
              cuadro.video_frame_buffer()->type() == webrtc::VideoFrameBuffer::Type::kNative};
    if (auto p = BuferDePixelesNativo::pixelesDe(cuadro.video_frame_buffer().get()); p && p->ancho() > 0)
      l.brilloCentral = brillo(*p, p->ancho() / 2, p->alto() / 2);
    std::lock_guard bloqueo(candado_);
    llegadas_.push_back(l);
    cambio_.notify_all();
  }

  std::vector<Llegada> llegadas() const {
    std::lock_guard bloqueo(candado_);
    return llegadas_;
  }
  std::size_t cantidad() const {
    std::lock_guard bloqueo(candado_);
    return llegadas_.size();
  }
  // Until at least `n` frames came, or `limite`.
  bool esperar(std::size_t n, std::chrono::milliseconds limite) {
    std::unique_lock bloqueo(candado_);
    return cambio_.wait_for(bloqueo, limite, [&] { return llegadas_.size() >= n; });
  }
  // Until a frame carrying `numero` came, or `limite`.
  std::optional<Llegada> esperarNumero(std::uint16_t numero, std::chrono::milliseconds limite) {
    std::unique_lock bloqueo(candado_);
    std::optional<Llegada> hallada;
    cambio_.wait_for(bloqueo, limite, [&] {
      for (auto it = llegadas_.rbegin(); it != llegadas_.rend(); ++it) {
        if (it->numero == numero) {
          hallada = *it;
          return true;
        }
      }
      return false;
    });
    return hallada;
  }

 private:
  mutable std::mutex candado_;
  std::condition_variable cambio_;
  std::vector<Llegada> llegadas_;
};

}  // namespace zv::pruebas
