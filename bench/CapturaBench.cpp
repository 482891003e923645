// The capture path of one changed frame, from the simulated display's
// picture to the buffer handed to alCapturar (change notice, queue hops,
// scaling or copy into the stream's buffer, the frame filter, delivery),
// against libyuv's scaling or copy alone on the same sizes, in the same
// run; and the processor time a still screen costs at 60 frames per
// second requested, from getrusage.
//
// Passes over the whole frame beyond the scaling: BGRA scaled, none (libyuv
// scales straight into the stream's buffer); at the display's own size,
// one (the copy into that buffer, or the conversion to 'l10r'); 'l10r'
// scaled, one (the conversion from the scaled BGRA picture).
#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Humo.h"
#include "Anfitrion/Pantallas/CapturaDePantalla.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"

namespace pl = zv::plataforma;
using namespace std::chrono_literals;

namespace {

using Reloj = std::chrono::steady_clock;

class Llegadas {
 public:
  void anotar() {
    std::lock_guard b(m_);
    ++n_;
    momento_ = Reloj::now();
    c_.notify_all();
  }
  // The moment the frame after the `n`th came.
  Reloj::time_point esperarMasDe(std::int64_t n) {
    std::unique_lock b(m_);
    c_.wait(b, [&] { return n_ > n; });
    return momento_;
  }
  std::int64_t cantidad() {
    std::lock_guard b(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable c_;
  std::int64_t n_ = 0;
  Reloj::time_point momento_;
};

std::shared_ptr<zv::CapturaDePantalla> capturar(std::optional<pl::Tamano> tamano, bool diezBits,
                                                std::int64_t cuadrosPorSegundo, Llegadas& llegadas) {
  auto captura = pl::ejecutarYEsperar([&] {
    return zv::CapturaDePantalla::crear(
        {.cuadrosPorSegundo = cuadrosPorSegundo, .diezBits = diezBits}, tamano,
        [&llegadas](auto, auto) { llegadas.anotar(); }, nullptr);
  });
  pl::ejecutarYEsperar([&] { return captura->iniciar(); });
  llegadas.esperarMasDe(0);
  return captura;
}

// args: 0 scaled to 1920×1080 (1662×1080), 1 the display's own 3024×1964;
// then 0 BGRA, 1 'l10r'; then 0 a change of the whole screen, 1 a change of
// 4×4 points (only what changed is drawn again).
void BM_CapturaCuadroCambiado(benchmark::State& state) {
  pl::SumideroDeRegistro silencio;
  pl::SimulacionDePantallas::reiniciar();
  const bool escalado = state.range(0) == 0;
  const bool todo = state.range(2) == 0;
  Llegadas llegadas;
  // 1000 frames per second allowed: the interval never holds a change back.
  auto captura = capturar(escalado ? std::optional<pl::Tamano>(pl::Tamano{1920, 1080}) : std::nullopt,
                          state.range(1) == 1, 1000, llegadas);
  std::uint32_t color = 0xFF000000u;
  // The stream's buffers are made in the first frames; the figure is for
  // frames after that.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(2ms);
    const auto antes = llegadas.cantidad();
    pl::ContenidoDePantallas::dibujar(pl::SimulacionDePantallas::integrada, [](pl::BuferDePixeles&) {});
    llegadas.esperarMasDe(antes);
  }
  for (auto _ : state) {
    std::this_thread::sleep_for(2ms);  // past the minimum interval, and the idle check
    const auto antes = llegadas.cantidad();
    const auto inicio = Reloj::now();
    if (todo)  // what changed is all of it; the drawing itself is not the capture's cost
      pl::ContenidoDePantallas::dibujar(pl::SimulacionDePantallas::integrada, [](pl::BuferDePixeles&) {});
    else
      pl::ContenidoDePantallas::pintar(pl::SimulacionDePantallas::integrada, {0, 0, 4, 4}, ++color);
    const auto fin = llegadas.esperarMasDe(antes);
    state.SetIterationTime(std::chrono::duration<double>(fin - inicio).count());
  }
  const auto f = captura->formatoActual();
  state.SetLabel(std::to_string(f.ancho) + "×" + std::to_string(f.alto) + (state.range(1) ? " l10r" : " BGRA") +
                 (todo ? ", todo" : ", 4×4"));
  pl::ejecutarYEsperar([&] { return captura->detener(); });
}
BENCHMARK(BM_CapturaCuadroCambiado)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// libyuv alone: the same scaling (or copy) of a 3024×1964 picture.
void BM_SoloLibyuv(benchmark::State& state) {
  const bool escalado = state.range(0) == 0;
  const int anchoD = escalado ? 1662 : 3024, altoD = escalado ? 1080 : 1964;
  auto origen = pl::BuferDePixeles::crear(3024, 1964, pl::formatoDePixel::bgra);
  auto destino = pl::BuferDePixeles::crear(anchoD, altoD, pl::formatoDePixel::bgra);
  for (auto _ : state) {
    if (escalado)
      libyuv::ARGBScale(origen->direccion(), int(origen->bytesPorFila()), 3024, 1964, destino->direccion(),
                        int(destino->bytesPorFila()), anchoD, altoD, libyuv::kFilterBox);
    else
      libyuv::ARGBCopy(origen->direccion(), int(origen->bytesPorFila()), destino->direccion(),
                       int(destino->bytesPorFila()), anchoD, altoD);
    benchmark::DoNotOptimize(destino->direccion());
  }
  state.SetLabel(std::to_string(anchoD) + "×" + std::to_string(altoD));
}
BENCHMARK(BM_SoloLibyuv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double segundosDeProcesador() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(r.ru_utime) + s(r.ru_stime);
}

// A still screen for 10 s at 60 frames per second requested: only the
// half-second repeats run. The figure is the share of one core.
void BM_PantallaQuieta(benchmark::State& state) {
  pl::SumideroDeRegistro silencio;
  pl::SimulacionDePantallas::reiniciar();
  Llegadas llegadas;
  auto captura = capturar(pl::Tamano{1920, 1080}, false, 60, llegadas);
  std::this_thread::sleep_for(100ms);  // the idle frame goes by
  double porcentaje = 0;
  std::int64_t entregas = 0;
  for (auto _ : state) {
    const auto antes = llegadas.cantidad();
    const double cpu = segundosDeProcesador();
    const auto inicio = Reloj::now();
    std::this_thread::sleep_for(zv::bench::espera(10s));
    const double real = std::chrono::duration<double>(Reloj::now() - inicio).count();
    porcentaje = 100 * (segundosDeProcesador() - cpu) / real;
    entregas = llegadas.cantidad() - antes;
  }
  state.counters["cpu_pct"] = porcentaje;
  state.counters["entregas"] = double(entregas);
  pl::ejecutarYEsperar([&] { return captura->detener(); });
}
BENCHMARK(BM_PantallaQuieta)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
