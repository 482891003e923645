// A whole host-to-viewer call over loopback in one process (see
// pruebas/comun/LlamadaDePrueba.h):
// - frame latency, from a frame handed to the video source to the same frame
//   decoded at the viewer, at 60 frames per second;
// - channel throughput of CanalDeControl::enviarConEspera against a bare loop
//   of DataChannelInterface::Send paced only by buffered_amount().

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Humo.h"
#include "Tiempos.h"
#include "Nucleo/Medios/FabricaDeDecodificadores.h"
#include "Nucleo/Red/CanalDeControl.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "api/stats/rtcstats_objects.h"
#include "pruebas/comun/CarpetaTemporal.h"
#include "pruebas/comun/LlamadaDePrueba.h"

using zv::bench::percentil;

namespace {

using namespace std::chrono_literals;
namespace pl = zv::plataforma;
using Reloj = std::chrono::steady_clock;
using zv::CanalDeControl;
using zv::ConexionWebRTC;
using zv::Mensaje;
using zv::pruebas::esperarAbierto;
using zv::pruebas::informe;
using zv::pruebas::LlamadaDePrueba;
using zv::pruebas::medicion;

// The benchmarks log through the core log: keep it out of the user's home.
void prepararProceso() {
  // The static's initialiser runs once per process, on the first benchmark that gets here. The
  // folder object is never deleted, so the home directory set here stays valid for the benchmarks
  // that follow.
  static zv::pruebas::CarpetaTemporal* hogar = [] {
    auto* h = new zv::pruebas::CarpetaTemporal;
    pl::Carpetas::fijarHogar(h->ruta());
    zv::pruebas::instalarRedDeLoopback();
    return h;
  }();
  (void)hogar;
  // Outside the initialiser on purpose: this runs again at the start of each benchmark function.
  pl::HardwareDeSonido::reiniciar();
}

// --- Frame latency -------------------------------------------------------------

// The time video packets wait in the sender's pacer, every 50 ms: each
// sample is the mean wait of the packets sent in that window, so a frame
// spread over tens of milliseconds shows in the tail instead of vanishing
// in the call's mean.
class MuestreoDelMarcapasos {
 public:
  // The thread starts inside the constructor and takes its baseline reading itself. The connection
  // is held by reference and has to outlive the sampler.
  explicit MuestreoDelMarcapasos(ConexionWebRTC& anfitrion)
      : anfitrion_(anfitrion), hilo_([this] {
          auto anterior = leer();
          auto siguiente = Reloj::now();
          while (!parar_.load()) {
            // The next wake-up is counted from the previous one, not from now, so the time spent
            // fetching statistics doesn't stretch the 50 ms rhythm.
            siguiente += 50ms;
            std::this_thread::sleep_until(siguiente);
            const auto ahora = leer();
            // Both readings are running totals, so a window is their difference: 0.03 s more
            // waiting over 10 more packets is 3 ms per packet. A window without new packets gives
            // no sample, which also avoids dividing by zero.
            if (ahora.paquetes > anterior.paquetes)
              esperas_.push_back((ahora.espera - anterior.espera) / (ahora.paquetes - anterior.paquetes) * 1000);
            anterior = ahora;
          }
        }) {}
  ~MuestreoDelMarcapasos() { detener(); }
  // The samples in milliseconds.
  std::vector<double> detener() {
    // Joining before reading esperas_ is what lets the vector go without a lock. The thread sees
    // the flag after its current sleep and may add one last sample. A second call, as from the
    // destructor, finds nothing to join and returns the same samples.
    parar_ = true;
    if (hilo_.joinable()) hilo_.join();
    return esperas_;
  }

 private:
  struct Lectura {
    double espera = 0, paquetes = 0;
  };
  // Adds up the outbound video streams and leaves audio out, whose packets would dilute the mean.
  Lectura leer() {
    Lectura l;
    for (const auto* o : informe(anfitrion_)->GetStatsOfType<webrtc::RTCOutboundRTPStreamStats>()) {
      if (o->kind.ValueOrDefault("") != "video") continue;
      l.espera += o->total_packet_send_delay.ValueOrDefault(0);
      l.paquetes += static_cast<double>(o->packets_sent.ValueOrDefault(0));
    }
    return l;
  }
  ConexionWebRTC& anfitrion_;
  std::atomic<bool> parar_{false};
  std::vector<double> esperas_;
  // Declared last so that the flag and the vector are already initialised when the thread starts
  // using them.
  std::thread hilo_;
};

void Latencia(benchmark::State& state, bool h264) {
  prepararProceso();
  zv::FabricaDeDecodificadores::fijarColorPedido(zv::Preferencias::Color::bueno);
  const int ancho = static_cast<int>(state.range(0)), alto = static_cast<int>(state.range(1));
  // A second of desktops: the window moves every frame, as when one is dragged.
  LlamadaDePrueba::Opciones opciones{.ancho = ancho, .alto = alto, .sinCodecs = {}, .fondos = 60, .cambiarRespuesta = {}, .cambiarOferta = {}};
  // Excluding H265 forces H264. The other variant excludes nothing and relies on what the call
  // negotiates, so the label below takes the codec from the call's own measurement instead of from
  // this flag.
  if (h264) opciones.sinCodecs = {"H265"};
  LlamadaDePrueba llamada(opciones);
  llamada.conectar();
  if (!llamada.conectada(*llamada.eventosDelVisor)) {
    state.SkipWithError("la llamada no se conectó");
    return;
  }

  constexpr int porSegundo = 60;
  // A full run is 120 warm-up frames and 360 measured ones, eight seconds in all; a smoke run is
  // 30 and 30. Frame numbers travel as 16 bits, so the sum has to stay below 65,536.
  const int calentamiento = zv::bench::humo() ? porSegundo / 2 : 2 * porSegundo;
  const int medidos = zv::bench::humo() ? porSegundo / 2 : 6 * porSegundo;
  // Hand-over times indexed by frame number, the key that later pairs each arrival with its
  // departure.
  std::vector<Reloj::time_point> entregas(calentamiento + medidos);
  std::vector<double> latencias;
  int perdidos = 0;

  for (auto _ : state) {
    // Frames that arrived before this point are skipped when the arrivals are read, since their
    // numbers could be mistaken for those of this run.
    const std::size_t antes = llamada.cuadros.cantidad();
    auto siguiente = Reloj::now();
    std::unique_ptr<MuestreoDelMarcapasos> marcapasos;
    for (int n = 0; n < calentamiento + medidos; ++n) {
      // Sampling starts with the first measured frame, so the pacer's behaviour while the call
      // ramps up stays out of the percentiles.
      if (n == calentamiento) marcapasos = std::make_unique<MuestreoDelMarcapasos>(*llamada.anfitrion);
      entregas[n] = llamada.entregarCuadro(static_cast<std::uint16_t>(n));
      // The timetable is absolute: a frame handed over late doesn't push back those after it, and
      // the source keeps its rate.
      siguiente += std::chrono::microseconds(1'000'000 / porSegundo);
      std::this_thread::sleep_until(siguiente);
    }
    const auto esperas = marcapasos ? marcapasos->detener() : std::vector<double>{};
    state.counters["marcapasos_mediana_ms"] = percentil(esperas, 0.5);
    state.counters["marcapasos_p95_ms"] = percentil(esperas, 0.95);
    // Gives the last frame up to two seconds to come through. If it never does, the run goes on
    // and the frame is counted as lost.
    llamada.cuadros.esperarNumero(calentamiento + medidos - 1, 2s);
    const auto llegadas = llamada.cuadros.llegadas();
    std::vector<bool> vistos(entregas.size());
    for (std::size_t i = antes; i < llegadas.size(); ++i) {
      const auto& l = llegadas[i];
      // Skips frames whose number couldn't be read, warm-up frames, numbers outside the run and
      // repeats, so the first arrival of a frame sets its latency. In a full run 119 is ignored
      // and 120 is the first to count.
      if (!l.numero || *l.numero < calentamiento || *l.numero >= entregas.size() || vistos[*l.numero]) continue;
      vistos[*l.numero] = true;
      latencias.push_back(std::chrono::duration<double, std::milli>(l.momento - entregas[*l.numero]).count());
    }
    // Measured frames that were never seen. Counting starts past the warm-up, whose entries are
    // never marked and would otherwise all look lost.
    perdidos += static_cast<int>(std::count(vistos.begin() + calentamiento, vistos.end(), false));
  }

  // Where the time goes, as WebRTC counts it over the whole call: encoding
  // (the compression session's queue included) and decoding; the pacer's
  // wait is sampled above, as a distribution.
  auto porCada = [](double total, double cuantos) { return cuantos > 0 ? total / cuantos * 1000 : 0; };
  // These totals span the whole call, warm-up included, so they needn't add up exactly with the
  // latencies above. 1.2 s of encoding over 480 frames would read as 2.5 ms.
  for (const auto* o : informe(*llamada.anfitrion)->GetStatsOfType<webrtc::RTCOutboundRTPStreamStats>()) {
    if (o->kind.ValueOrDefault("") != "video") continue;
    state.counters["codificar_ms"] =
        porCada(o->total_encode_time.ValueOrDefault(0), o->frames_encoded.ValueOrDefault(0));
  }
  for (const auto* i : informe(*llamada.visor)->GetStatsOfType<webrtc::RTCInboundRTPStreamStats>()) {
    if (i->kind.ValueOrDefault("") != "video") continue;
    state.counters["decodificar_ms"] =
        porCada(i->total_decode_time.ValueOrDefault(0), i->frames_decoded.ValueOrDefault(0));
  }
  state.SetLabel(medicion(*llamada.visor).first.codec + " " + std::to_string(ancho) + "x" + std::to_string(alto) +
                 "@60");
  state.counters["mediana_ms"] = percentil(latencias, 0.5);
  state.counters["p95_ms"] = percentil(latencias, 0.95);
  state.counters["max_ms"] = percentil(latencias, 1.0);
  state.counters["cuadros"] = double(latencias.size());
  state.counters["perdidos"] = perdidos;
  // The colour is set through a static function, not per call, so a benchmark run later in this
  // process would otherwise inherit it.
  zv::FabricaDeDecodificadores::fijarColorPedido(zv::Preferencias::Color::automatico);
}

// 1920×1080 is the figure asked for; the smaller sizes separate the codecs'
// share, which grows with the picture, from the transport's.
void tamanosDeLatencia(benchmark::internal::Benchmark* b) {
  zv::bench::casos(b, {{640, 360}, {1280, 720}, {1920, 1080}});
  // One iteration is already a whole run of many frames. Real time is used because the thread
  // spends most of the run asleep.
  b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}
BENCHMARK_CAPTURE(Latencia, H264, true)->Apply(tamanosDeLatencia);
BENCHMARK_CAPTURE(Latencia, H265, false)->Apply(tamanosDeLatencia);

// --- A key frame asked for at a low rate ------------------------------------------

// 1280×720 at 30 frames per second held at 1 Mbit/s (the floor a peer's small
// bandwidth estimate leads to); every 2 s the viewer asks for a key frame, as
// after a loss. The figure is the longest gap between two frames shown at the
// viewer in the second after each request, in frame periods.
void ClaveConPocaTasa(benchmark::State& state, bool h264, zv::Preferencias::Color color) {
  prepararProceso();
  zv::FabricaDeDecodificadores::fijarColorPedido(color);
  constexpr int porSegundo = 30;
  const int pedidos = static_cast<int>(zv::bench::veces(6));
  const double periodoMs = 1000.0 / porSegundo;
  LlamadaDePrueba::Opciones opciones{
      .ancho = 1280, .alto = 720, .sinCodecs = {}, .fondos = 60, .cambiarRespuesta = {}, .cambiarOferta = {}};
  if (h264) opciones.sinCodecs = {"H265"};
  LlamadaDePrueba llamada(opciones);
  llamada.conectar();
  if (!llamada.conectada(*llamada.eventosDelVisor) || !llamada.pistaRecibida) {
    state.SkipWithError("la llamada no se conectó");
    return;
  }
  webrtc::BitrateSettings tasas;
  // With minimum, start and maximum equal, the bandwidth estimate has no room to move the rate
  // during the run.
  tasas.min_bitrate_bps = tasas.start_bitrate_bps = tasas.max_bitrate_bps = 1'000'000;
  llamada.anfitrion->conexion()->SetBitrate(tasas);

  std::vector<double> huecos, saltados;
  for (auto _ : state) {
    llamada.alimentarVideo(porSegundo);
    // Lets the stream settle at the low rate before the first request, so that the opening key
    // frame doesn't count as a gap.
    std::this_thread::sleep_for(zv::bench::espera(3s));
    std::vector<Reloj::time_point> momentos;
    for (int k = 0; k < pedidos; ++k) {
      // Taken before the request goes out, so the trip to the sender and the making of the key
      // frame fall inside the window examined.
      momentos.push_back(Reloj::now());
      llamada.pistaRecibida->GetSource()->GenerateKeyFrame();
      // At full length, two seconds between requests keep the one-second windows below from
      // overlapping.
      std::this_thread::sleep_for(zv::bench::espera(2s));
    }
    llamada.detenerVideo();
    const auto llegadas = llamada.cuadros.llegadas();
    for (const auto pedido : momentos) {
      double hueco = 0;
      std::optional<Reloj::time_point> anterior;
      std::optional<std::uint16_t> numeroAnterior;
      int perdidos = 0;
      for (const auto& l : llegadas) {
        // Arrivals are in time order, so the first one past the window ends the scan.
        if (l.momento > pedido + 1s) break;
        // The previous frame may be older than the request, so a gap that straddles it counts in
        // full: a frame 10 ms before and the next 90 ms after give 100 ms, or three periods at 30
        // frames per second.
        if (l.momento >= pedido && anterior) {
          hueco = std::max(hueco, std::chrono::duration<double, std::milli>(l.momento - *anterior).count());
          // Subtracting in 16 bits survives the wrap of the frame number: from 65,535 to 0 is a
          // step of 1, with nothing missing. From 10 to 13 is a step of 3, so two were skipped. A
          // repeated number gives -1, which the max turns into 0.
          if (l.numero && numeroAnterior) perdidos += std::max(0, int(std::uint16_t(*l.numero - *numeroAnterior)) - 1);
        }
        // Updated for arrivals before the window too, otherwise its first frame would have nothing
        // to be compared with.
        anterior = l.momento;
        if (l.numero) numeroAnterior = l.numero;
      }
      huecos.push_back(hueco / periodoMs);
      saltados.push_back(perdidos);
    }
  }
  // Where frames went missing, if any: before the encoder, or at the viewer.
  std::uint32_t claves = 0;
  for (const auto* i : informe(*llamada.visor)->GetStatsOfType<webrtc::RTCInboundRTPStreamStats>()) {
    if (i->kind.ValueOrDefault("") != "video") continue;
    claves = i->key_frames_decoded.ValueOrDefault(0);
    state.counters["decodificados"] = i->frames_decoded.ValueOrDefault(0);
    state.counters["descartados_en_el_visor"] = i->frames_dropped.ValueOrDefault(0);
  }
  const auto anfitrion = informe(*llamada.anfitrion);
  // Read together with codificados and decodificados: a drop from this count to the encoded one
  // places the loss before the encoder, and a later drop places it after.
  for (const auto* f : anfitrion->GetStatsOfType<webrtc::RTCVideoSourceStats>()) state.counters["fuente"] = f->frames.ValueOrDefault(0);
  for (const auto* o : anfitrion->GetStatsOfType<webrtc::RTCOutboundRTPStreamStats>()) {
    if (o->kind.ValueOrDefault("") == "video") state.counters["codificados"] = o->frames_encoded.ValueOrDefault(0);
  }
  state.SetLabel(medicion(*llamada.visor).first.codec + " 1280x720@30, 1 Mbit/s");
  state.counters["hueco_max_cuadros"] = percentil(huecos, 1.0);
  state.counters["hueco_mediana_cuadros"] = percentil(huecos, 0.5);
  state.counters["saltados_max"] = percentil(saltados, 1.0);
  // Key frames decoded over the whole call, the opening one included, and not only those answering
  // a request.
  state.counters["claves"] = claves;
  zv::FabricaDeDecodificadores::fijarColorPedido(zv::Preferencias::Color::automatico);
}
BENCHMARK_CAPTURE(ClaveConPocaTasa, H264, true, zv::Preferencias::Color::bueno)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ClaveConPocaTasa, H265, false, zv::Preferencias::Color::bueno)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ClaveConPocaTasa, H265_444, false, zv::Preferencias::Color::automatico)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// --- Channel throughput ----------------------------------------------------------

const std::size_t bytesDelCanal = zv::bench::humo() ? 4u << 20 : 64u << 20;
constexpr std::size_t bytesPorPedazo = 60000;
// Rounded up so that at least bytesDelCanal are sent: 64 MiB is 67,108,864 bytes and takes 1119
// messages, the 4 MiB of a smoke run take 70.
const std::size_t pedazosDelCanal = (bytesDelCanal + bytesPorPedazo - 1) / bytesPorPedazo;

// Counts what the viewer receives on "archivos".
class Receptor {
 public:
  // A task drains the channel until siguiente yields nothing. Each message raises the count,
  // whatever its kind, and wakes whoever waits in esperar.
  explicit Receptor(std::shared_ptr<CanalDeControl> canal) : canal_(std::move(canal)) {
    tarea_ = pl::Tarea::iniciar([this]() -> pl::Asincrono<void> {
      while (auto m = co_await canal_->mensajes.siguiente()) {
        std::lock_guard bloqueo(candado_);
        if (auto p = m->como<Mensaje::PedazoDeArchivo>()) bytes_ += p->datos.size();
        ++mensajes_;
        cambio_.notify_all();
      }
    });
  }
  // The task uses this object's members, so the destructor closes the channel, cancels the task
  // and then blocks until it has ended before the members go.
  ~Receptor() {
    canal_->cerrar();
    tarea_.cancelar();
    tarea_.esperarBloqueando();
  }
  // The number is a total since construction, not since the last call. Returns false if it isn't
  // reached within the limit.
  bool esperar(std::size_t mensajes, std::chrono::seconds limite) {
    std::unique_lock bloqueo(candado_);
    return cambio_.wait_for(bloqueo, limite, [&] { return mensajes_ >= mensajes; });
  }
  std::size_t mensajes() {
    std::lock_guard bloqueo(candado_);
    return mensajes_;
  }

 private:
  std::shared_ptr<CanalDeControl> canal_;
  std::mutex candado_;
  std::condition_variable cambio_;
  std::size_t bytes_ = 0, mensajes_ = 0;
  pl::Tarea tarea_;
};

enum class Envio { conEspera, desnudo };

void Canal(benchmark::State& state, Envio envio) {
  prepararProceso();
  LlamadaDePrueba llamada;
  llamada.conectar();
  auto delVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalDeArchivos>(*llamada.eventosDelVisor);
  if (!delVisor || !esperarAbierto(*llamada.archivos)) {
    state.SkipWithError("el canal no se abrió");
    return;
  }
  // In place before the first send, so that the count starts from zero with the first piece.
  Receptor receptor(delVisor);
  const Mensaje pedazo = Mensaje::PedazoDeArchivo{1, 0, zv::Bytes(bytesPorPedazo, 0x5A)};
  // Encoded once, ahead of the clock, so the bare loop measures sending alone.
  const zv::Bytes codificado = pedazo.codificado();
  const auto& canal = llamada.archivos->canal();

  // Grows with each iteration because the receiver's count is never reset: in a full run the
  // second iteration waits for 2238 messages.
  std::size_t recibidos = 0;
  for (auto _ : state) {
    const auto inicio = Reloj::now();
    if (envio == Envio::conEspera) {
      pl::ejecutarYEsperar([&]() -> pl::Asincrono<void> {
        for (std::size_t i = 0; i < pedazosDelCanal; ++i) co_await llamada.archivos->enviarConEspera(pedazo);
      });
    } else {
      // The bare variant holds back by polling: while more than limiteDelColchon is buffered it
      // gives up its time slice and looks again. The limit is CanalDeControl's own constant.
      for (std::size_t i = 0; i < pedazosDelCanal; ++i) {
        while (canal->buffered_amount() > CanalDeControl::limiteDelColchon) std::this_thread::yield();
        // The bytes are copied into a new buffer for each message, and the final true marks it as
        // binary.
        canal->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(codificado.data(), codificado.size()), true));
      }
    }
    recibidos += pedazosDelCanal;
    // Send only queues data, so the clock runs until the viewer has received the last piece.
    // Stopping earlier would measure how fast the buffer fills.
    if (!receptor.esperar(recibidos, 120s)) {
      state.SkipWithError("no llegó todo");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Reloj::now() - inicio).count());
  }
  // Counts file payload only, without the bytes the message encoding adds, so the reported rate is
  // what a file transfer would get.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pedazosDelCanal * bytesPorPedazo));
}

// Manual time matches the SetIterationTime call in Canal. Both variants are registered alike, so
// their throughput can be compared directly.
BENCHMARK_CAPTURE(Canal, EnviarConEspera, Envio::conEspera)
    ->Iterations(zv::bench::veces(3))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(Canal, SendDesnudo, Envio::desnudo)
    ->Iterations(zv::bench::veces(3))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
