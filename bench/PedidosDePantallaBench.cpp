// Screen requests in bursts, as a viewer sends them while its window is
// resized, to a host on loopback: how long after the last one it is
// applied, and what a huge burst costs in memory, during and after the
// session that received it.
//
//   ./build/zv_bench --benchmark_filter=Pedidos

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Humo.h"
#include "Tiempos.h"
#include "pruebas/comun/AnfitrionDePrueba.h"
#include "pruebas/comun/ProcesosDePrueba.h"
#include "pruebas/comun/VisorDePrueba.h"

using zv::bench::ms;

namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using zv::pruebas::AnfitrionDePrueba;
using zv::pruebas::VisorDePrueba;
using Aviso = zv::Servidor::Aviso;

// Until `listo` holds or `limite` passes; the time it took, or nothing.
template <class F>
std::optional<Reloj::duration> esperar(F listo, Reloj::duration limite) {
  const auto desde = Reloj::now();
  while (!listo()) {
    if (Reloj::now() - desde > limite) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
  return Reloj::now() - desde;
}

// The heap in use, in MB.
double heapMB() { return double(mallinfo2().uordblks) / 1e6; }

std::int64_t anchoCapturado(zv::SesionDelAnfitrion& s) {
  std::lock_guard bloqueo(s.candado);
  return s.captura ? s.captura->formatoActual().ancho : 0;
}

// `cuantos` sizes 10 ms apart, each one new, from a connected viewer: the
// main screen's view size (pantalla 0) or extra window 1 (pantalla 1).
// Counted from sending the last to the host showing it: the main capture
// at its width, or the viewer told the extra screen's size.
void PedidosEnRafaga(benchmark::State& state) {
  const bool extra = state.range(0) == 1;
  const int cuantos = static_cast<int>(state.range(1));
  for (auto _ : state) {
    AnfitrionDePrueba anfitrion;
    VisorDePrueba visor(anfitrion.puerto());
    if (!visor.conectar() || !visor.cuadros[0].sumidero.esperar(1, 10s)) return state.SkipWithError("sin sesión");
    auto sesion = anfitrion.sesion();
    // The display is 640 pixels wide: a box narrower than it, and far
    // taller, makes a capture exactly as wide as the box.
    std::uint32_t ultimo = 0;
    Reloj::time_point enviado;
    for (int i = 0; i < cuantos; ++i) {
      ultimo = static_cast<std::uint32_t>(extra ? 640 + 2 * i : 200 + 2 * i);
      if (extra)
        visor.enviarMensaje(zv::Mensaje::PantallaExtraDelVisor{1, ultimo, 488, 1, 30});
      else
        visor.enviarMensaje(zv::Mensaje::TamanoDelVisor{ultimo, 4000});
      enviado = Reloj::now();
      std::this_thread::sleep_for(10ms);
    }
    auto aplicado = [&] {
      if (!extra) return anchoCapturado(*sesion) == ultimo;
      for (const auto& m : visor.recibidos())
        if (auto p = m.como<zv::Mensaje::PantallaExtra>(); p && p->ancho == ultimo) return true;
      return false;
    };
    const auto espera = esperar(aplicado, 60s);
    if (!espera) return state.SkipWithError("el último no se aplicó en 60 s");
    const double tras = ms(Reloj::now() - enviado);
    state.SetIterationTime(tras / 1000);
    state.counters["ultimo_ms"] = tras;
  }
}
BENCHMARK(PedidosEnRafaga)
    ->ArgNames({"extra", "pedidos"})
    ->Args({0, 200})
    ->Args({1, 100})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// `cuantos` main-screen sizes and as many extra-screen requests, handed to
// the session as fast as its message loop would, then the viewer leaves.
// The heap in use before, right after the burst, and 1 s and 5 s after
// the session ended.
void MemoriaDePedidos(benchmark::State& state) {
  const int cuantos = static_cast<int>(state.range(0));
  for (auto _ : state) {
    AnfitrionDePrueba anfitrion;
    VisorDePrueba visor(anfitrion.puerto());
    if (!visor.conectar() || !visor.cuadros[0].sumidero.esperar(1, 10s)) return state.SkipWithError("sin sesión");
    auto sesion = anfitrion.sesion();
    std::this_thread::sleep_for(1s);
    malloc_trim(0);
    const double antes = heapMB();
    const double residenteAntes = zv::pruebas::residenteMiB();
    for (int i = 0; i < cuantos; ++i) {
      const auto ancho = static_cast<std::uint32_t>(200 + i % 200), alto = static_cast<std::uint32_t>(4000 + i);
      sesion->recibirTamanoDelVisor(ancho, alto);
      // The extra window's row without its log line.
      {
        std::lock_guard bloqueo(sesion->candado);
        sesion->pedidosExtra[1] = {1, 640 + 2 * std::uint32_t(i % 100), 488, 1, 30,
                                   zv::PedidoDePantalla::Modo::pantalla, 0, 0};
      }
      sesion->aplicarPedidoExtra(1);
    }
    const double rafaga = heapMB();
    visor.conexion->cerrar();
    if (!anfitrion.esperarAviso(Aviso::Desconectado{}, 30s)) return state.SkipWithError("la sesión no terminó");
    sesion.reset();
    std::this_thread::sleep_for(zv::bench::espera(1s));
    const double alSegundo = heapMB();
    std::this_thread::sleep_for(zv::bench::espera(4s));
    const double aLosCinco = heapMB();
    state.SetIterationTime(1);
    state.counters["heap_antes_MB"] = antes;
    state.counters["heap_rafaga_MB"] = rafaga;
    state.counters["heap_fin_1s_MB"] = alSegundo;
    state.counters["heap_fin_5s_MB"] = aLosCinco;
    state.counters["residente_antes_MiB"] = residenteAntes;
    state.counters["residente_fin_5s_MiB"] = zv::pruebas::residenteMiB();
  }
}
BENCHMARK(MemoriaDePedidos)->Arg(200000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
