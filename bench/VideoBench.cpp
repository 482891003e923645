// Encoding through CodificadorVT (WebRTC's encoder interface, the
// compression session's thread, Annex B hand-off) against libx264/libx265
// called directly with the same settings and the same colour conversion, in
// the same run; and decoding through DecodificadorVT.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "Humo.h"
#include "Nucleo/Medios/CodificadorVT.h"
#include "Nucleo/Medios/DecodificadorVT.h"
#include "Nucleo/Medios/FabricaDeCodificadores.h"
#include "Nucleo/Medios/BuferDePixelesNativo.h"
#include "Plataforma/Video/Compresor.h"
#include "Plataforma/Video/ConversorDeColor.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "api/video/video_frame.h"
#include "pruebas/comun/PantallaSintetica.h"

namespace pl = zv::plataforma;
using zv::CodecDeVideo;

namespace {

// Number of prepared pictures. The encoding and conversion loops cycle through them with i % 8, so
// frame 9 reuses picture 1, and the decoding benchmark encodes each exactly once.
constexpr int cuadrosDistintos = 8;

struct Tamano {
  int ancho, alto;
};
// Picked by position: the benchmarks take the size argument as an index here, so reordering the
// entries changes what an argument means.
constexpr Tamano tamanos[] = {{1920, 1080}, {2560, 1600}};

CodecDeVideo codecDe(int64_t i) { return zv::todosLosCodecs[static_cast<std::size_t>(i)]; }
// The input must suit the codec: hevcCompleto is encoded as 10-bit 4:4:4, so it gets l10r
// pictures, and the other codecs get BGRA.
std::uint32_t entradaDe(CodecDeVideo c) {
  return c == CodecDeVideo::hevcCompleto ? pl::formatoDePixel::l10r : pl::formatoDePixel::bgra;
}

// Draws the pictures before the clock starts, so making them is no part of a measured time.
std::vector<std::shared_ptr<pl::BuferDePixeles>> pantallas(Tamano t, std::uint32_t formato) {
  std::vector<std::shared_ptr<pl::BuferDePixeles>> v;
  for (int i = 0; i < cuadrosDistintos; ++i) v.push_back(zv::pruebas::pantalla(t.ancho, t.alto, formato, i));
  return v;
}

// The settings CodificadorVT gives its session at 8000 kbps and 60 frames
// per second.
pl::AjustesDelCompresor ajustesDe(CodecDeVideo c, Tamano t) {
  pl::AjustesDelCompresor a;
  a.tipo = c == CodecDeVideo::h264 ? pl::TipoDeCodec::h264 : pl::TipoDeCodec::hevc;
  a.ancho = t.ancho;
  a.alto = t.alto;
  a.perfil = c == CodecDeVideo::h264   ? pl::PerfilDeCompresion::h264Alto
             : c == CodecDeVideo::hevc ? pl::PerfilDeCompresion::hevcPrincipal
                                       : pl::PerfilDeCompresion::hevc44410;
  a.tiempoReal = true;
  a.reordenar = false;
  a.priorizarVelocidad = true;
  // 1 << 20 is 1,048,576 frames, nearly five hours at 60 frames per second, so no periodic key
  // frame falls inside a run and distorts its mean.
  a.intervaloDeClave = 1 << 20;
  a.duracionEntreClaves = 1 << 20;
  a.tasaMedia = 8'000'000;
  // 1,500,000 bytes in one second is 12 Mbit/s, one and a half times the 8 Mbit/s mean above.
  // Change these values together with startBitrate and maxFramerate in codificadorVT, or the two
  // sides stop being comparable.
  a.limiteBytes = 1'500'000;
  a.limiteSegundos = 1;
  a.cuadrosPorSegundo = 60;
  a.bt709 = true;
  return a;
}

// Counts encoded images and their bytes under one mutex, because the images may be delivered on a
// thread other than the one waiting.
class Espera : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& i, const webrtc::CodecSpecificInfo*) override {
    std::lock_guard l(m_);
    ++n_;
    bytes_ += i.size();
    c_.notify_all();
    return Result(Result::OK);
  }
  // Waits for a running total, not for the next image, so an image that arrived before the call
  // still counts and the wait returns at once. There is no time limit: the caller must have
  // submitted frames that yield n images.
  void esperar(std::int64_t n) {
    std::unique_lock l(m_);
    c_.wait(l, [&] { return n_ >= n; });
  }
  std::size_t bytes() {
    std::lock_guard l(m_);
    return bytes_;
  }

 private:
  std::mutex m_;
  std::condition_variable c_;
  std::int64_t n_ = 0;
  std::size_t bytes_ = 0;
};

// CodificadorVT as WebRTC's factory makes and sets it up: 8 Mbit/s at 60
// frames per second.
std::unique_ptr<webrtc::VideoEncoder> codificadorVT(CodecDeVideo codec, Tamano t,
                                                    webrtc::EncodedImageCallback* receptor) {
  auto e = zv::FabricaDeCodificadores().CreateVideoEncoder(zv::descripcionDe(codec));
  e->RegisterEncodeCompleteCallback(receptor);
  webrtc::VideoCodec ajustes;
  ajustes.width = static_cast<std::uint16_t>(t.ancho);
  ajustes.height = static_cast<std::uint16_t>(t.alto);
  // WebRTC takes this in kbit/s, so 8000 equals the 8'000'000 bit/s of ajustesDe.
  ajustes.startBitrate = 8000;
  ajustes.maxFramerate = 60;
  // The arguments declare no loss notification support, 8 cores and a payload of at most 1200
  // bytes. The callback is registered earlier, so it is in place before a first frame can finish.
  e->InitEncode(&ajustes, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 8, 1200));
  return e;
}

// One frame at a time through CodificadorVT, as WebRTC hands it over: the
// frame is done when its encoded image comes back.
class PorCodificadorVT {
 public:
  PorCodificadorVT(CodecDeVideo codec, Tamano t)
      : e_(codificadorVT(codec, t, &espera_)) {}
  void cuadro(const std::shared_ptr<pl::BuferDePixeles>& entrada) {
    // RTP video time runs at 90 kHz, so one frame at 60 per second is 1500 ticks, or about 16,667
    // µs. Frame 2 carries 3000 ticks and 33,334 µs.
    auto c = webrtc::VideoFrame::Builder()
                 .set_video_frame_buffer(zv::BuferDePixelesNativo::crear(entrada))
                 .set_timestamp_rtp(static_cast<std::uint32_t>(n_ * 1500))
                 .set_timestamp_us(n_ * 16'667)
                 .build();
    e_->Encode(c, &tipos_);
    // Raising n_ first makes the target the number of frames submitted so far, so the call returns
    // only once this frame's image is back. At most one frame is in flight, and the caller's
    // stopwatch covers the whole round trip.
    espera_.esperar(++n_);
  }
  std::size_t bytes() { return espera_.bytes(); }

 private:
  std::unique_ptr<webrtc::VideoEncoder> e_;
  Espera espera_;
  // Each frame is requested as a delta. The key frame that has to open the stream falls in the
  // warm-up.
  std::vector<webrtc::VideoFrameType> tipos_{webrtc::VideoFrameType::kVideoFrameDelta};
  std::int64_t n_ = 0;
};

// The same frames straight into libx264/libx265 on the calling thread, with
// the settings the session derives from CodificadorVT's properties, the same
// rate set-up and the same colour conversion into the same kind of buffer.
class PorBiblioteca {
 public:
  PorBiblioteca(CodecDeVideo codec, Tamano t) : a_(ajustesDe(codec, t)) {
    yuv_.ancho = t.ancho;
    yuv_.alto = t.alto;
    yuv_.formato = codec == CodecDeVideo::hevcCompleto ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
    // One allocation holds all the planes, with rows aligned to 64 bytes, which is why the
    // destructor frees planos[0] alone.
    av_image_alloc(yuv_.planos, yuv_.bytesPorFila, t.ancho, t.alto, yuv_.formato, 64);
    if (a_.tipo == pl::TipoDeCodec::h264) {
      x264_param_t p;
      pl::parametrosX264(a_, p);
      h264_ = x264_encoder_open(&p);
      x264_picture_init(&imagen264_);
      imagen264_.img.i_csp = X264_CSP_I420;
      imagen264_.img.i_plane = 3;
      // The picture borrows the planes of yuv_ instead of copying them: each conversion writes
      // into the memory the encoder reads next. yuv_ must therefore not be reallocated after this
      // point.
      for (int k = 0; k < 3; ++k) {
        imagen264_.img.plane[k] = yuv_.planos[k];
        imagen264_.img.i_stride[k] = yuv_.bytesPorFila[k];
      }
    } else {
      // Comes first in this branch because libx265 is reached through this table throughout, down
      // to the release calls in the destructor.
      api_ = pl::apiX265(a_);
      p265_ = api_->param_alloc();
      pl::parametrosX265(a_, *api_, *p265_);
      h265_ = api_->encoder_open(p265_);
      // Reads the parameters back as the open encoder holds them, so the rate set-up and the
      // picture below start from the values in force, not from those requested.
      api_->encoder_parameters(h265_, p265_);
      tasas_.emplace(*p265_);
      tasas_->aplicar(a_, *api_, h265_);
      imagen265_ = api_->picture_alloc();
      api_->picture_init(p265_, imagen265_);
      // Set after picture_init, which fills the structure with defaults and would overwrite these
      // fields.
      imagen265_->bitDepth = a_.bits();
      imagen265_->colorSpace = p265_->internalCsp;
      for (int k = 0; k < 3; ++k) {
        imagen265_->planes[k] = yuv_.planos[k];
        imagen265_->stride[k] = yuv_.bytesPorFila[k];
      }
    }
  }
  // Only one codec's pointers are set, hence the null checks. The encoder closes before its
  // picture, parameters and plane memory go.
  ~PorBiblioteca() {
    if (h264_) x264_encoder_close(h264_);
    if (h265_) api_->encoder_close(h265_);
    if (imagen265_) api_->picture_free(imagen265_);
    if (p265_) api_->param_free(p265_);
    av_freep(&yuv_.planos[0]);
  }
  void cuadro(const std::shared_ptr<pl::BuferDePixeles>& entrada) {
    // The conversion belongs to the measured work, since the compression session converts each
    // frame too.
    conversor_.convertir(pl::imagenDe(*entrada), yuv_, AVCOL_SPC_BT709, false);
    if (h264_) {
      x264_nal_t* nal;
      int n;
      x264_picture_t fuera;
      imagen264_.i_type = X264_TYPE_AUTO;
      imagen264_.i_pts = n_++;
      // libx264 returns the size of the output in bytes, zero when there is none and a negative
      // value on failure. The max keeps a -1 from becoming an enormous unsigned count.
      bytes_ += static_cast<std::size_t>(std::max(0, x264_encoder_encode(h264_, &nal, &n, &imagen264_, &fuera)));
    } else {
      x265_nal* nal;
      std::uint32_t n;
      x265_picture fuera;
      api_->picture_init(p265_, &fuera);
      imagen265_->sliceType = X265_TYPE_AUTO;
      imagen265_->pts = n_++;
      api_->encoder_encode(h265_, &nal, &n, imagen265_, &fuera);
      tasas_->cuadroCodificado();
      // libx265 gives the number of NAL units rather than a byte total, so their sizes are added
      // up here.
      for (std::uint32_t k = 0; k < n; ++k) bytes_ += nal[k].sizeBytes;
    }
  }
  std::size_t bytes() const { return bytes_; }

 private:
  pl::AjustesDelCompresor a_;
  pl::ConversorDeColor conversor_;
  pl::ImagenAV yuv_;
  x264_t* h264_ = nullptr;
  x264_picture_t imagen264_{};
  const x265_api* api_ = nullptr;
  x265_param* p265_ = nullptr;
  x265_encoder* h265_ = nullptr;
  x265_picture* imagen265_ = nullptr;
  std::optional<pl::TasasX265> tasas_;
  std::int64_t n_ = 0;
  std::size_t bytes_ = 0;
};

// Adds up wall and CPU time over many calls of medir. A caller that wants one call's time
// subtracts the total it read before.
struct Cronometro {
  double pared = 0, cpu = 0;  // seconds
  template <typename F>
  void medir(F&& f) {
    // The CPU clock is read outside the wall clock readings, so the cost of reading it stays out
    // of the wall time.
    timespec c0, c1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const auto p0 = std::chrono::steady_clock::now();
    f();
    const auto p1 = std::chrono::steady_clock::now();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    pared += std::chrono::duration<double>(p1 - p0).count();
    // The nanosecond difference may be negative and still add up: from 1.9 s to 2.1 s gives 1 -
    // 0.8 = 0.2 s.
    cpu += double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
  }
};

// Enough to send each distinct picture through both encoders once, and to keep the opening key
// frame and first-use costs out of the figures.
constexpr int cuadrosDeCalentamiento = 8;

// Both sides in one run, frame by frame, taking turns at going first, so
// that machine load and cache state fall on both alike. Time is the
// encoder's wall time per frame; the counters give both sides' wall and CPU
// time per frame (CPU: the whole process, every thread) and their ratios.
void BM_CodificacionPareada(benchmark::State& estado) {
  const auto codec = codecDe(estado.range(0));
  const Tamano t = tamanos[estado.range(1)];
  pl::SumideroDeRegistro silencio;  // keeps the log lines out of syslog
  estado.SetLabel(std::string(zv::texto(codec)) + " " + std::to_string(t.ancho) + "x" + std::to_string(t.alto));
  auto entradas = pantallas(t, entradaDe(codec));
  PorCodificadorVT vt(codec, t);
  PorBiblioteca biblioteca(codec, t);
  for (int i = 0; i < cuadrosDeCalentamiento; ++i) {
    vt.cuadro(entradas[i % cuadrosDistintos]);
    biblioteca.cuadro(entradas[i % cuadrosDistintos]);
  }
  // Byte totals at the end of the warm-up, subtracted below so that the size counters cover
  // measured frames only.
  const std::size_t bytesVT = vt.bytes(), bytesBiblioteca = biblioteca.bytes();
  Cronometro relojVT, relojBiblioteca;
  std::int64_t i = cuadrosDeCalentamiento;
  for (auto _ : estado) {
    const auto& entrada = entradas[i % cuadrosDistintos];
    const double antes = relojVT.pared;
    if (i % 2 == 0) {
      relojVT.medir([&] { vt.cuadro(entrada); });
      relojBiblioteca.medir([&] { biblioteca.cuadro(entrada); });
    } else {
      relojBiblioteca.medir([&] { biblioteca.cuadro(entrada); });
      relojVT.medir([&] { vt.cuadro(entrada); });
    }
    // Only the CodificadorVT side becomes the benchmark's official time; the library's time
    // appears in the counters alone.
    estado.SetIterationTime(relojVT.pared - antes);
    ++i;
  }
  const double n = static_cast<double>(estado.iterations());
  estado.counters["vt_ms"] = relojVT.pared * 1000 / n;
  estado.counters["lib_ms"] = relojBiblioteca.pared * 1000 / n;
  estado.counters["vt_cpu_ms"] = relojVT.cpu * 1000 / n;
  estado.counters["lib_cpu_ms"] = relojBiblioteca.cpu * 1000 / n;
  // Above 1 means CodificadorVT took longer: 1.05 is 5% more wall time than the direct call.
  estado.counters["razon"] = relojVT.pared / relojBiblioteca.pared;
  estado.counters["razon_cpu"] = relojVT.cpu / relojBiblioteca.cpu;
  // Equal sizes show equal settings: libx265 makes the same stream byte for
  // byte; libx264's sliced threads vary it by a fraction of a percent.
  estado.counters["vt_kB"] = static_cast<double>(vt.bytes() - bytesVT) / 1000 / n;
  // At 8 Mbit/s and 60 frames per second the target is about 16.7 kB per frame, a quick check on
  // both size counters.
  estado.counters["lib_kB"] = static_cast<double>(biblioteca.bytes() - bytesBiblioteca) / 1000 / n;
}

class Guarda : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& i, const webrtc::CodecSpecificInfo*) override {
    std::lock_guard l(m_);
    imagenes.push_back(i);
    c_.notify_all();
    return Result(Result::OK);
  }
  void esperar(std::size_t n) {
    std::unique_lock l(m_);
    c_.wait(l, [&] { return imagenes.size() >= n; });
  }
  // Read without the lock by the decoding loop, which starts only after the encoder that fills it
  // has been destroyed.
  std::vector<webrtc::EncodedImage> imagenes;

 private:
  std::mutex m_;
  std::condition_variable c_;
};

class Descarta : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::VideoFrame&) override { return 0; }
};

// One key frame and seven deltas decoded per iteration; time is per frame.
void BM_DecodificadorVT(benchmark::State& estado) {
  const auto codec = codecDe(estado.range(0));
  const Tamano t = tamanos[estado.range(1)];
  pl::SumideroDeRegistro silencio;
  auto entradas = pantallas(t, entradaDe(codec));
  Guarda guarda;
  {
    // The encoder lives in this block only, so that it is gone before decoding is timed. The wait
    // at the end of the block lets all eight images arrive first.
    auto e = codificadorVT(codec, t, &guarda);
    for (int i = 0; i < cuadrosDistintos; ++i) {
      std::vector<webrtc::VideoFrameType> tipos{i == 0 ? webrtc::VideoFrameType::kVideoFrameKey
                                                       : webrtc::VideoFrameType::kVideoFrameDelta};
      e->Encode(webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(zv::BuferDePixelesNativo::crear(entradas[i]))
                    .set_timestamp_us(i)
                    .build(),
                &tipos);
    }
    guarda.esperar(cuadrosDistintos);
  }
  zv::DecodificadorVT d(codec);
  Descarta descarta;
  d.RegisterDecodeCompleteCallback(&descarta);
  d.Configure({});
  // Each pass replays the same stream. It can start over because its first image is a key frame,
  // which needs nothing from the pass before.
  for (auto _ : estado)
    for (const auto& imagen : guarda.imagenes) d.Decode(imagen, false, 0);
  estado.SetItemsProcessed(estado.iterations() * cuadrosDistintos);
  // As an inverted rate, frames per second become seconds per frame: 200 frames in one second give
  // 0.005, shown with a milli prefix as 5.
  estado.counters["ms/cuadro"] = benchmark::Counter(static_cast<double>(estado.iterations() * cuadrosDistintos),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                    benchmark::Counter::kIs1000);
}

// BGRA to 4:2:0 as the compression session converts each frame: through
// ConversorDeColor (in bands, on its own threads) against one sws_scale
// pass of one context set up alike, frame by frame in turns.
void BM_ConversionDeColor(benchmark::State& estado) {
  const Tamano t = tamanos[estado.range(0)];
  estado.SetLabel(std::to_string(t.ancho) + "x" + std::to_string(t.alto) + " BGRA a 4:2:0");
  auto entradas = pantallas(t, pl::formatoDePixel::bgra);
  // Both converters write into this one buffer, so neither gains from a different memory layout.
  pl::ImagenAV destino{AV_PIX_FMT_YUV420P, t.ancho, t.alto};
  av_image_alloc(destino.planos, destino.bytesPorFila, t.ancho, t.alto, AV_PIX_FMT_YUV420P, 64);
  pl::ConversorDeColor conversor;
  SwsContext* unaPasada = sws_getContext(t.ancho, t.alto, AV_PIX_FMT_BGRA, t.ancho, t.alto, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                         nullptr);
  const int* tabla = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range RGB in (1), limited-range YUV out (0), with brightness unchanged and contrast and
  // saturation at 1.0, which is 1 << 16 in 16.16 fixed point.
  sws_setColorspaceDetails(unaPasada, tabla, 1, tabla, 0, 0, 1 << 16, 1 << 16);
  Cronometro nuestro, biblioteca;
  std::int64_t i = 0;
  auto convertir = [&](const pl::ImagenAV& o) { conversor.convertir(o, destino, AVCOL_SPC_BT709, false); };
  auto pasada = [&](const pl::ImagenAV& o) {
    sws_scale(unaPasada, o.planos, o.bytesPorFila, 0, o.alto, destino.planos, destino.bytesPorFila);
  };
  for (auto _ : estado) {
    const auto o = pl::imagenDe(*entradas[i % cuadrosDistintos]);
    const double antes = nuestro.pared;
    // Parity decides who goes first. The increment comes after the picture was chosen, so both
    // converters get the same one.
    if (i++ % 2 == 0) {
      nuestro.medir([&] { convertir(o); });
      biblioteca.medir([&] { pasada(o); });
    } else {
      biblioteca.medir([&] { pasada(o); });
      nuestro.medir([&] { convertir(o); });
    }
    estado.SetIterationTime(nuestro.pared - antes);
  }
  const double n = static_cast<double>(estado.iterations());
  estado.counters["bandas_ms"] = nuestro.pared * 1000 / n;
  estado.counters["una_pasada_ms"] = biblioteca.pared * 1000 / n;
  estado.counters["bandas_cpu_ms"] = nuestro.cpu * 1000 / n;
  estado.counters["razon"] = nuestro.pared / biblioteca.pared;
  sws_freeContext(unaPasada);
  av_freep(&destino.planos[0]);
}

// Crosses the three codecs with the sizes: six cases normally, three in a smoke run, which keeps
// to the first size.
void pares(benchmark::internal::Benchmark* b) {
  for (int codec = 0; codec < 3; ++codec)
    for (int tamano = 0; tamano < (zv::bench::humo() ? 1 : 2); ++tamano) b->Args({codec, tamano});
  b->ArgNames({"codec", "tamano"})->Unit(benchmark::kMillisecond);
}

// Decoding is timed by the wall clock, since the calling thread's CPU time would miss work done on
// other threads.
void argumentos(benchmark::internal::Benchmark* b) {
  pares(b);
  b->UseRealTime();
  if (!zv::bench::humo()) b->MinTime(3);
}

}  // namespace

// UseManualTime is what makes the SetIterationTime values count. Each repetition enters the
// function again, with new encoders and a new warm-up.
BENCHMARK(BM_CodificacionPareada)
    ->Apply(pares)
    ->UseManualTime()
    ->Iterations(zv::bench::veces(30))
    ->Repetitions(zv::bench::veces(5))
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_DecodificadorVT)->Apply(argumentos);
// The argument is an index into tamanos. Manual time is needed here as well, because each
// iteration also runs the single-pass conversion.
BENCHMARK(BM_ConversionDeColor)
    ->Apply([](benchmark::internal::Benchmark* b) { zv::bench::casos(b, {{0}, {1}}); })
    ->ArgName("tamano")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(zv::bench::veces(300))
    ->Repetitions(zv::bench::veces(5))
    ->DisplayAggregatesOnly(true);
