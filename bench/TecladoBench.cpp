// The keyboard layout reader on the XKB database: compiling a layout with
// the bare library (what the stand-in pays once per layout and process),
// the 192 translations of one read through the stand-in, and a whole read
// on the main thread with the hop there included.

#include <benchmark/benchmark.h>
#include <xkbcommon/xkbcommon.h>

#include <thread>

#include "Nucleo/Protocolo/LectorDeDistribucion.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Teclado/FuentesDeEntrada.h"
#include "Plataforma/Teclado/TraduccionDeTeclas.h"
#include "pruebas/comun/EnHiloPrincipal.h"

namespace pl = zv::plataforma;

namespace {

const char* const distribuciones[] = {"us", "de", "fr"};

void CompilarConXKB(benchmark::State& estado) {
  xkb_context* contexto = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const xkb_rule_names nombres{"evdev", "pc105", distribuciones[estado.range(0)], "", "lv3:ralt_switch"};
  for (auto _ : estado) {
    xkb_keymap* mapa = xkb_keymap_new_from_names(contexto, &nombres, XKB_KEYMAP_COMPILE_NO_FLAGS);
    benchmark::DoNotOptimize(mapa);
    xkb_keymap_unref(mapa);
  }
  xkb_context_unref(contexto);
  estado.SetLabel(distribuciones[estado.range(0)]);
}
BENCHMARK(CompilarConXKB)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// One read's translations, the layout already compiled.
void TraducirUnaDistribucion(benchmark::State& estado) {
  const auto datos = pl::DatosDeDistribucion::de(distribuciones[estado.range(0)]);
  for (auto _ : estado) {
    for (auto codigo : zv::LectorDeDistribucion::codigos) {
      for (std::uint32_t modificadores : {0u, 2u, 8u, 10u}) {
        char16_t unidades[16];
        std::size_t largo = 0;
        std::uint32_t muerto = 0;
        pl::traducirTecla(&datos, codigo, 0, modificadores, pl::tipoDeTeclado(), 0, muerto, 16, largo, unidades);
        if (muerto) pl::traducirTecla(&datos, 49, 0, 0, pl::tipoDeTeclado(), 0, muerto, 16, largo, unidades);
        benchmark::DoNotOptimize(unidades);
      }
    }
  }
  estado.SetLabel(distribuciones[estado.range(0)]);
}
BENCHMARK(TraducirUnaDistribucion)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void LeerEnElHiloPrincipal(benchmark::State& estado) {
  std::thread principal([] { pl::correrHiloPrincipal(); });
  pl::FuentesDeEntrada::reiniciar();
  pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("de", "Alemán", "de"));
  pl::FuentesDeEntrada::seleccionar("de");
  for (auto _ : estado) {
    auto d = zv::pruebas::enHiloPrincipal([] { return zv::LectorDeDistribucion::leer(); });
    benchmark::DoNotOptimize(d);
  }
  pl::detenerHiloPrincipal();
  principal.join();
  pl::FuentesDeEntrada::reiniciar();
}
BENCHMARK(LeerEnElHiloPrincipal)->Unit(benchmark::kMicrosecond);

}  // namespace
