// The process's resident memory across many sessions in a row, on
// loopback: a viewer connects, watches the screen until it has decoded a
// few frames, and leaves, a hundred times; the host and the viewer run in
// this one process, as in the other session benchmarks. Reported: the
// resident size before the first session, after the 10th and after the
// 100th, and the ratio of the last two (the goal: at most 1.5). Each
// session's encoder, decoder, capture and WebRTC threads come and go, so
// what the allocator keeps of them after each teardown shows here.
//
//   ./build/zv_bench --benchmark_filter=SesionesSeguidas
//
// Like every benchmark of this program it runs with the host's allocator
// setting (prepararMemoria), made before any thread starts. ZV_BENCH_SESIONES
// sets another number of sessions.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Anfitrion/Arranque.h"
#include "Humo.h"
#include "pruebas/comun/AnfitrionDePrueba.h"
#include "pruebas/comun/ProcesosDePrueba.h"
#include "pruebas/comun/VisorDePrueba.h"

namespace {

using namespace std::chrono_literals;
using zv::pruebas::AnfitrionDePrueba;
using zv::pruebas::VisorDePrueba;
using Aviso = zv::Servidor::Aviso;

// The host's entry makes this call first thing; so does this program,
// before any thread starts, so that its sessions run as the host's do.
[[maybe_unused]] const bool memoriaComoElAnfitrion = (zv::prepararMemoria(), true);

void SesionesSeguidas(benchmark::State& state) {
  int sesiones = zv::bench::humo() ? 10 : 100;
  if (const char* n = std::getenv("ZV_BENCH_SESIONES")) sesiones = std::max(10, std::atoi(n));
  AnfitrionDePrueba::Opciones opciones;
  opciones.pantalla = {1280, 800, 1280, 800, 60};
  AnfitrionDePrueba anfitrion(opciones);
  double antes = 0, tras10 = 0, tras100 = 0;
  int fallidas = 0;
  for (auto _ : state) {
    antes = zv::pruebas::residenteMiB();
    for (int i = 1; i <= sesiones; ++i) {
      {
        // A name of its own for each viewer: two greetings alike, signed in
        // the same second, are one record to the host, which refuses the
        // second as a replay.
        VisorDePrueba::Opciones delVisor;
        delVisor.nombre = "iPad de medida " + std::to_string(i);
        VisorDePrueba visor(anfitrion.puerto(), delVisor);
        if (!visor.conectar() || !visor.cuadros[0].sumidero.esperar(zv::bench::humo() ? 1 : 10, 10s)) ++fallidas;
      }
      // The session ends before the next viewer comes, so none is a take-over.
      anfitrion.esperarAviso(Aviso::Desconectado{}, 10s);
      anfitrion.vaciarAvisos();
      anfitrion.asentar();
      if (i == 10) tras10 = zv::pruebas::residenteMiB();
      if (i == sesiones) tras100 = zv::pruebas::residenteMiB();
    }
  }
  state.counters["antes_MB"] = antes;
  state.counters["tras_10_MB"] = tras10;
  state.counters["tras_ultima_MB"] = tras100;
  state.counters["razon"] = tras10 > 0 ? tras100 / tras10 : 0;
  state.counters["sesiones"] = sesiones;
  state.counters["fallidas"] = fallidas;
  if (fallidas > 0) state.SkipWithError((std::to_string(fallidas) + " sesiones no llegaron a su cuadro").c_str());
}
BENCHMARK(SesionesSeguidas)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
