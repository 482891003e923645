// Encoding through CodificadorVT (WebRTC's encoder interface, the
// compression session's thread, Annex B hand-off) against libx264/libx265
// called directly with the same settings and the same colour conversion;
// and decoding through DecodificadorVT.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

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

constexpr int cuadrosDistintos = 8;

struct Tamano {
  int ancho, alto;
};
constexpr Tamano tamanos[] = {{1920, 1080}, {2560, 1600}};

CodecDeVideo codecDe(int64_t i) { return zv::todosLosCodecs[static_cast<std::size_t>(i)]; }
std::uint32_t entradaDe(CodecDeVideo c) {
  return c == CodecDeVideo::hevcCompleto ? pl::formatoDePixel::l10r : pl::formatoDePixel::bgra;
}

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
  a.intervaloDeClave = 1 << 20;
  a.duracionEntreClaves = 1 << 20;
  a.tasaMedia = 8'000'000;
  a.limiteBytes = 1'500'000;
  a.limiteSegundos = 1;
  a.cuadrosPorSegundo = 60;
  a.bt709 = true;
  return a;
}

class Espera : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& i, const webrtc::CodecSpecificInfo*) override {
    std::lock_guard l(m_);
    ++n_;
    bytes_ += i.size();
    c_.notify_all();
    return Result(Result::OK);
  }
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

void BM_CodificadorVT(benchmark::State& estado) {
  const auto codec = codecDe(estado.range(0));
  const Tamano t = tamanos[estado.range(1)];
  pl::SumideroDeRegistro silencio;  // keeps the log lines out of syslog
  auto entradas = pantallas(t, entradaDe(codec));
  auto e = zv::FabricaDeCodificadores().CreateVideoEncoder(zv::descripcionDe(codec));
  Espera espera;
  e->RegisterEncodeCompleteCallback(&espera);
  webrtc::VideoCodec ajustes;
  ajustes.width = static_cast<std::uint16_t>(t.ancho);
  ajustes.height = static_cast<std::uint16_t>(t.alto);
  ajustes.startBitrate = 8000;
  ajustes.maxFramerate = 60;
  e->InitEncode(&ajustes, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 8, 1200));
  std::vector<webrtc::VideoFrameType> tipos{webrtc::VideoFrameType::kVideoFrameDelta};
  std::int64_t i = 0;
  for (auto _ : estado) {
    auto cuadro = webrtc::VideoFrame::Builder()
                      .set_video_frame_buffer(zv::BuferDePixelesNativo::crear(entradas[i % cuadrosDistintos]))
                      .set_timestamp_rtp(static_cast<std::uint32_t>(i * 1500))
                      .set_timestamp_us(i * 16'667)
                      .build();
    e->Encode(cuadro, &tipos);
    espera.esperar(++i);
  }
  estado.counters["cps"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
  estado.counters["kB/cuadro"] = static_cast<double>(espera.bytes()) / 1000.0 / static_cast<double>(i);
}

void BM_BibliotecaDirecta(benchmark::State& estado) {
  const auto codec = codecDe(estado.range(0));
  const Tamano t = tamanos[estado.range(1)];
  const auto a = ajustesDe(codec, t);
  auto entradas = pantallas(t, entradaDe(codec));
  pl::ConversorDeColor conversor;
  pl::ImagenAV yuv;
  yuv.ancho = t.ancho;
  yuv.alto = t.alto;
  yuv.formato = codec == CodecDeVideo::hevcCompleto ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
  av_image_alloc(yuv.planos, yuv.bytesPorFila, t.ancho, t.alto, yuv.formato, 64);
  std::size_t bytes = 0;
  std::int64_t i = 0;

  if (a.tipo == pl::TipoDeCodec::h264) {
    x264_param_t p;
    pl::parametrosX264(a, p);
    x264_t* h = x264_encoder_open(&p);
    x264_picture_t imagen, fuera;
    x264_picture_init(&imagen);
    imagen.img.i_csp = X264_CSP_I420;
    imagen.img.i_plane = 3;
    for (int k = 0; k < 3; ++k) {
      imagen.img.plane[k] = yuv.planos[k];
      imagen.img.i_stride[k] = yuv.bytesPorFila[k];
    }
    for (auto _ : estado) {
      conversor.convertir(pl::imagenDe(*entradas[i % cuadrosDistintos]), yuv);
      imagen.i_pts = i++;
      x264_nal_t* nal;
      int n;
      bytes += static_cast<std::size_t>(x264_encoder_encode(h, &nal, &n, &imagen, &fuera));
    }
    x264_encoder_close(h);
  } else {
    const x265_api* api = pl::apiX265(a);
    x265_param* p = api->param_alloc();
    pl::parametrosX265(a, *api, *p);
    x265_encoder* h = api->encoder_open(p);
    x265_picture* imagen = api->picture_alloc();
    api->picture_init(p, imagen);
    imagen->bitDepth = a.bits();
    imagen->colorSpace = p->internalCsp;
    for (int k = 0; k < 3; ++k) {
      imagen->planes[k] = yuv.planos[k];
      imagen->stride[k] = yuv.bytesPorFila[k];
    }
    for (auto _ : estado) {
      conversor.convertir(pl::imagenDe(*entradas[i % cuadrosDistintos]), yuv);
      imagen->pts = i++;
      x265_nal* nal;
      std::uint32_t n;
      api->encoder_encode(h, &nal, &n, imagen, nullptr);
      for (std::uint32_t k = 0; k < n; ++k) bytes += nal[k].sizeBytes;
    }
    api->encoder_close(h);
    api->picture_free(imagen);
    api->param_free(p);
  }
  av_freep(&yuv.planos[0]);
  estado.counters["cps"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
  estado.counters["kB/cuadro"] = static_cast<double>(bytes) / 1000.0 / static_cast<double>(i);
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
    auto e = zv::FabricaDeCodificadores().CreateVideoEncoder(zv::descripcionDe(codec));
    e->RegisterEncodeCompleteCallback(&guarda);
    webrtc::VideoCodec ajustes;
    ajustes.width = static_cast<std::uint16_t>(t.ancho);
    ajustes.height = static_cast<std::uint16_t>(t.alto);
    ajustes.startBitrate = 8000;
    ajustes.maxFramerate = 60;
    e->InitEncode(&ajustes, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 8, 1200));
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
  for (auto _ : estado)
    for (const auto& imagen : guarda.imagenes) d.Decode(imagen, false, 0);
  estado.SetItemsProcessed(estado.iterations() * cuadrosDistintos);
  estado.counters["ms/cuadro"] = benchmark::Counter(static_cast<double>(estado.iterations() * cuadrosDistintos),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                    benchmark::Counter::kIs1000);
}

void argumentos(benchmark::internal::Benchmark* b) {
  for (int codec = 0; codec < 3; ++codec)
    for (int tamano = 0; tamano < 2; ++tamano) b->Args({codec, tamano});
  b->ArgNames({"codec", "tamano"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
}

}  // namespace

BENCHMARK(BM_CodificadorVT)->Apply(argumentos);
BENCHMARK(BM_BibliotecaDirecta)->Apply(argumentos);
BENCHMARK(BM_DecodificadorVT)->Apply(argumentos);
