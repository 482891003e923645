// Glass to glass through a whole session on loopback: from a change drawn
// on the simulated Mac's display to the same frame decoded at a viewer
// built from the core library, at 60 frames per second, with the share of
// each stage:
// - captura_ms: drawn to handed on by the session's video source: the wait
//   for the stream's next frame (at most one per 1/60 s, as a display's
//   refresh allows), then the frame's way through the stream, the
//   capture's filter, the session's frame handler and the source's
//   adapter; camino_de_captura_ms is that way alone, measured with changes
//   drawn 50 ms apart, when no frame waits;
// - codificar_ms: WebRTC's encode time per frame (the BGRA to YUV
//   conversion of the compression session included);
// - marcapasos_ms: the mean wait of a video packet in the sender's pacer;
// - decodificar_ms: WebRTC's decode time per frame;
// - resto_ms: what the median leaves to the network, the jitter buffer and
//   the frame's assembly.
// Every frame redraws the whole desktop with a window that moves, as when
// one is dragged: the heaviest case for capture and encoder.
//
// The stream composes a frame no sooner than 1/60 s after the last one was
// due, so a run of changes keeps one grid of periods, set by its first
// change, which is composed at once. Were every change drawn at the same
// point of its period, each run would measure one wait of its own. So the
// changes come in bursts, each after a pause that lets the stream fall
// idle: a burst's first change sets the grid and is not measured; each
// later one is drawn at a random point of its period (away from its ends,
// which the drawing's own jitter would cross), so its wait spans the
// period, as a change on a display waits for the next refresh.
//
//   ./build/zv_bench --benchmark_filter=VidrioAVidrio

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Humo.h"
#include "Tiempos.h"
#include "Nucleo/Medios/FabricaDeDecodificadores.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "api/stats/rtcstats_objects.h"
#include "pruebas/comun/AnfitrionDePrueba.h"
#include "pruebas/comun/LlamadaDePrueba.h"
#include "pruebas/comun/VisorDePrueba.h"

using zv::bench::ms;
using zv::bench::percentil;

namespace {

using namespace std::chrono_literals;
namespace pl = zv::plataforma;
using Reloj = std::chrono::steady_clock;
using zv::pruebas::AnfitrionDePrueba;
using zv::pruebas::VisorDePrueba;

// When each numbered frame left the host's video source.
class SalidaDeLaFuente : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit SalidaDeLaFuente(std::size_t n) : momentos_(n) {}
  void OnFrame(const webrtc::VideoFrame& cuadro) override {
    const auto ahora = Reloj::now();
    const auto numero = zv::pruebas::numeroEnCuadro(cuadro);
    std::lock_guard bloqueo(candado_);
    if (numero && *numero < momentos_.size() && !momentos_[*numero]) {
      momentos_[*numero] = ahora;
    }
  }

  std::optional<Reloj::time_point> momento(std::size_t n) {
    std::lock_guard bloqueo(candado_);
    return momentos_[n];
  }

 private:
  std::mutex candado_;
  std::vector<std::optional<Reloj::time_point>> momentos_;
};

void VidrioAVidrio(benchmark::State& state, bool h264) {
  const int ancho = static_cast<int>(state.range(0)), alto = static_cast<int>(state.range(1));
  zv::FabricaDeDecodificadores::fijarColorPedido(zv::Preferencias::Color::bueno);
  AnfitrionDePrueba::Opciones opciones;
  opciones.pantalla = {std::size_t(ancho), std::size_t(alto), std::size_t(ancho), std::size_t(alto), 60};
  AnfitrionDePrueba anfitrion(opciones);
  VisorDePrueba::Opciones delVisor;
  delVisor.sinCodecs = {h264 ? "H265" : "H264"};
  VisorDePrueba visor(anfitrion.puerto(), delVisor);
  if (!visor.conectar() || !visor.cuadros[0].sumidero.esperar(1, 15s)) {
    state.SkipWithError("el visor no llegó a ver la pantalla");
    return;
  }
  auto sesion = anfitrion.sesion();
  constexpr int porSegundo = 60;
  const int calentamiento = zv::bench::humo() ? porSegundo / 2 : 2 * porSegundo;
  const int medidos = zv::bench::humo() ? porSegundo / 2 : 6 * porSegundo;
  const int total = calentamiento + medidos;
  const int lentos = zv::bench::humo() ? 2 : 40;
  SalidaDeLaFuente salida(total + lentos);
  sesion->pista->AddOrUpdateSink(&salida, rtc::VideoSinkWants());
  zv::pruebas::PantallasNumeradas pantallas(ancho, alto, porSegundo);
  std::vector<Reloj::time_point> dibujados(total + lentos);
  // The picture is made beforehand: only copying it onto the display is
  // part of the change. Returns how long the copy took.
  auto dibujar = [&](int n, const pl::BuferDePixeles& imagen) {
    const auto inicio = Reloj::now();
    pl::ContenidoDePantallas::dibujar(anfitrion.pantalla, [&](pl::BuferDePixeles& b) {
      for (int y = 0; y < b.alto(); ++y)
        std::memcpy(b.direccion() + y * b.bytesPorFila(), imagen.direccion() + y * imagen.bytesPorFila(),
                    std::size_t(b.ancho()) * 4);
    });
    dibujados[n] = Reloj::now();
    return dibujados[n] - inicio;
  };
  const auto periodo = std::chrono::nanoseconds(1'000'000'000 / porSegundo);
  constexpr int porRafaga = porSegundo / 2;
  std::mt19937 azar(std::random_device{}());
  std::uniform_real_distribution<double> punto(0.1, 0.9);
  std::vector<bool> primeros(total);  // of a burst: not measured

  std::vector<double> latencias, capturas, caminos;
  int perdidos = 0;
  for (auto _ : state) {
    const std::size_t antes = visor.cuadros[0].sumidero.cantidad();
    Reloj::time_point rejilla;
    Reloj::duration copia{};
    for (int n = 0; n < total; ++n) {
      const auto imagen = pantallas.crear(static_cast<std::uint16_t>(n));
      const int enRafaga = n % porRafaga;
      if (enRafaga == 0) {
        std::this_thread::sleep_for(4 * periodo);
        copia = dibujar(n, *imagen);
        rejilla = dibujados[n];
        primeros[n] = true;
        continue;
      }
      // Its copy ends at that point of the period.
      const auto momento = rejilla + (enRafaga - 1) * periodo +
                           std::chrono::duration_cast<Reloj::duration>(punto(azar) * periodo);
      std::this_thread::sleep_until(momento - copia);
      copia = dibujar(n, *imagen);
    }
    visor.cuadros[0].sumidero.esperarNumero(total - 1, 2s);
    const auto llegadas = visor.cuadros[0].sumidero.llegadas();
    std::vector<bool> vistos(total);
    for (std::size_t i = antes; i < llegadas.size(); ++i) {
      const auto& l = llegadas[i];
      if (!l.numero || *l.numero < calentamiento || *l.numero >= total || vistos[*l.numero]) continue;
      vistos[*l.numero] = true;
      if (primeros[*l.numero]) continue;
      latencias.push_back(ms(l.momento - dibujados[*l.numero]));
      if (auto s = salida.momento(*l.numero)) capturas.push_back(ms(*s - dibujados[*l.numero]));
    }
    perdidos += static_cast<int>(std::count(vistos.begin() + calentamiento, vistos.end(), false));
    for (int n = total; n < total + lentos; ++n) {
      dibujar(n, *pantallas.crear(static_cast<std::uint16_t>(n)));
      std::this_thread::sleep_for(50ms);
      if (auto s = salida.momento(n)) caminos.push_back(ms(*s - dibujados[n]));
    }
  }
  sesion->pista->RemoveSink(&salida);

  auto porCada = [](double segundos, double cuantos) { return cuantos > 0 ? segundos / cuantos * 1000 : 0; };
  double codificar = 0, marcapasos = 0, decodificar = 0;
  for (const auto* o : zv::pruebas::informe(*sesion->conexion)->GetStatsOfType<webrtc::RTCOutboundRTPStreamStats>()) {
    if (o->kind.ValueOrDefault("") != "video" || o->frames_encoded.ValueOrDefault(0) == 0) continue;
    codificar = porCada(o->total_encode_time.ValueOrDefault(0), o->frames_encoded.ValueOrDefault(0));
    marcapasos = porCada(o->total_packet_send_delay.ValueOrDefault(0), double(o->packets_sent.ValueOrDefault(0)));
  }
  for (const auto* i : zv::pruebas::informe(*visor.conexion)->GetStatsOfType<webrtc::RTCInboundRTPStreamStats>()) {
    if (i->kind.ValueOrDefault("") != "video" || i->frames_decoded.ValueOrDefault(0) == 0) continue;
    decodificar = porCada(i->total_decode_time.ValueOrDefault(0), i->frames_decoded.ValueOrDefault(0));
  }
  const double mediana = percentil(latencias, 0.5), captura = percentil(capturas, 0.5);
  state.SetLabel(std::string(h264 ? "H264 " : "H265 ") + std::to_string(ancho) + "x" + std::to_string(alto) + "@60");
  state.counters["mediana_ms"] = mediana;
  state.counters["p95_ms"] = percentil(latencias, 0.95);
  state.counters["captura_ms"] = captura;
  state.counters["captura_p95_ms"] = percentil(capturas, 0.95);
  state.counters["camino_de_captura_ms"] = percentil(caminos, 0.5);
  state.counters["camino_de_captura_p95_ms"] = percentil(caminos, 0.95);
  state.counters["codificar_ms"] = codificar;
  state.counters["marcapasos_ms"] = marcapasos;
  state.counters["decodificar_ms"] = decodificar;
  state.counters["resto_ms"] = std::max(0.0, mediana - captura - codificar - marcapasos - decodificar);
  state.counters["cuadros"] = double(latencias.size());
  state.counters["perdidos"] = perdidos;
  zv::FabricaDeDecodificadores::fijarColorPedido(zv::Preferencias::Color::automatico);
}

void tamanosDelVidrio(benchmark::internal::Benchmark* b) {
  zv::bench::casos(b, {{1280, 800}, {1920, 1080}});
  b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}
BENCHMARK_CAPTURE(VidrioAVidrio, H264, true)->Apply(tamanosDelVidrio);
BENCHMARK_CAPTURE(VidrioAVidrio, H265, false)->Apply(tamanosDelVidrio);

}  // namespace
