// The RFB client against servers that send what no desktop needs:
//
// - BM_TightFueraDelMarco: one Tight rectangle of 65535 columns (copy or
//   gradient filter) at the top left of a 1920×1080 framebuffer, its pixel
//   data zeros compressed as densely as zlib does it. Arg 1 gives the rows:
//   65535 with the largest compact length (4194303 bytes), which cannot hold
//   the rectangle's data and fails; or 21000, whose data is exactly what the
//   rectangle needs. Reported: the CPU time the decoder takes, beside zlib
//   alone inflating the same bytes into a 256 KiB window (the work the
//   stream's state requires) in the same run.
// - BM_TamanoDeEscritorioAlterno: a server on loopback that alternates
//   DesktopSize between 16384×16384 and 16384×16383 and paints one pixel
//   after each; the client delivers every frame. Reported: the process's
//   peak resident memory above what it held before, in GiB, and per
//   framebuffer (1 GiB at that size).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "Humo.h"
#include "Nucleo/VNC/ConexionVNC.h"
#include "Nucleo/VNC/DecodificadorRFB.h"
#include "Nucleo/VNC/LectorRFB.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "pruebas/Nucleo/VNC/ApoyoRFB.h"
#include "pruebas/comun/ProcesosDePrueba.h"
#include "pruebas/comun/Recolector.h"

namespace pl = zv::plataforma;
using Bytes = std::vector<std::uint8_t>;
using zv::pruebas::Octetos;

namespace {

double cpuDelProceso() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A zlib stream (header, no end) of at most `maximo` bytes that inflates to
// `ceros` zeros, or to as many as `maximo` bytes can say. After a full
// flush the compressor forgets what came before, so every further MiB of
// zeros compresses to the same bytes.
Bytes ceros(std::uint64_t ceros, std::size_t maximo) {
  zv::pruebas::Desinflador z(9);
  const Bytes mib(1 << 20, 0);
  Bytes b = z.comprimir(mib, Z_FULL_FLUSH);
  const Bytes bloque = z.comprimir(mib, Z_FULL_FLUSH);
  std::uint64_t dichos = 2 << 20;
  b.insert(b.end(), bloque.begin(), bloque.end());
  while (dichos + mib.size() <= ceros && b.size() < maximo) {
    b.insert(b.end(), bloque.begin(), bloque.end());
    dichos += mib.size();
  }
  if (dichos < ceros && b.size() < maximo) {
    const auto cola = z.comprimir(Bytes(static_cast<std::size_t>(ceros - dichos), 0), Z_FULL_FLUSH);
    b.insert(b.end(), cola.begin(), cola.end());
  }
  if (b.size() > maximo) b.resize(maximo);
  return b;
}

// zlib alone through the same bytes, 256 KiB of output at a time.
std::uint64_t inflarSolo(const Bytes& z) {
  z_stream s{};
  inflateInit(&s);
  Bytes ventana(256 * 1024);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  std::uint64_t total = 0;
  for (;;) {
    s.next_out = ventana.data();
    s.avail_out = static_cast<uInt>(ventana.size());
    const int r = inflate(&s, Z_SYNC_FLUSH);
    total += ventana.size() - s.avail_out;
    if (r != Z_OK || (s.avail_in == 0 && s.avail_out > 0)) break;
  }
  inflateEnd(&s);
  benchmark::DoNotOptimize(ventana.data());
  return total;
}

// Arg 0: the filter (0 copy, 2 gradient). Arg 1: the rectangle's rows.
void BM_TightFueraDelMarco(benchmark::State& estado) {
  constexpr std::uint32_t columnas = 65535;
  constexpr std::size_t longitudMayor = 4194303;
  const auto filtro = static_cast<std::uint8_t>(estado.range(0));
  const auto filas = static_cast<std::uint32_t>(estado.range(1));
  const std::uint64_t necesarios = std::uint64_t{columnas} * filas * 3;
  const Bytes z = ceros(necesarios, longitudMayor);
  const Bytes rectangulo =
      Octetos{0x40, filtro}.bytes(zv::pruebas::longitudCompacta(static_cast<std::uint32_t>(z.size()))).bytes(z);
  double nuestro = 0, suyo = 0;
  std::string falla = "ninguna";
  for (auto _ : estado) {
    auto lector = zv::LectorRFB::deMemoria(rectangulo);
    zv::DecodificadorRFB d(lector);
    d.redimensionar(1920, 1080);
    const double t0 = cpuDelProceso();
    try {
      pl::ejecutarYEsperar([&]() { return d.leerTight(0, 0, columnas, filas); });
    } catch (const zv::FallaVNC& f) {
      falla = f.descripcion();
    }
    const double t1 = cpuDelProceso();
    // Gigabytes of zeros: the comparison alone would take the whole check run.
    if (!zv::bench::humo()) estado.counters["inflados_GB"] = static_cast<double>(inflarSolo(z)) / 1e9;
    suyo += cpuDelProceso() - t1;
    nuestro += t1 - t0;
  }
  const double n = static_cast<double>(estado.iterations());
  estado.counters["cpu_s"] = nuestro / n;
  estado.counters["cpu_zlib_solo_s"] = suyo / n;
  estado.counters["necesarios_GB"] = static_cast<double>(necesarios) / 1e9;
  estado.SetLabel(std::string(filtro == 2 ? "gradiente " : "copia ") + std::to_string(columnas) + " × " +
                  std::to_string(filas) + ", falla: " + falla);
}
BENCHMARK(BM_TightFueraDelMarco)
    ->Apply([](benchmark::internal::Benchmark* b) {
      // The first fails at once, without inflating its gigabytes.
      zv::bench::casos(b, {{0, 65535}, {2, 65535}, {0, 21000}, {2, 21000}});
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The process's resident memory in kB: now, and its peak since the last
// reset.
std::uint64_t campoDeEstado(const std::string& nombre) {
  return std::stoull(zv::pruebas::estadoDeProceso(::getpid(), nombre).value_or("0"));
}
bool reiniciarElPico() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return static_cast<bool>(f.flush());
}

void BM_TamanoDeEscritorioAlterno(benchmark::State& estado) {
  using namespace zv::pruebas;
  // One framebuffer of 1 GiB is enough to show it works.
  const int cambios = zv::bench::humo() ? 1 : 4;
  constexpr double gib = 1024.0 * 1024 * 1024;
  double pico = 0;
  for (auto _ : estado) {
    std::vector<ServidorDeGuion::Paso> guion = saludoSinSeguridad(16, 16);
    for (int i = 0; i < cambios; ++i) {
      const std::uint16_t alto = i % 2 ? 16383 : 16384;
      guion.push_back(enviar(
          Octetos{0, 0}.u16(2).rectangulo(0, 0, 16384, alto, -223).rectangulo(5, 5, 1, 1, 0).pixel(0x00FFFFFFu)));
      guion.push_back(recibir(10));
    }
    guion.push_back(cerrar());
    ServidorDeGuion servidor(std::move(guion));
    if (!reiniciarElPico()) {
      estado.SkipWithError("no se pudo reiniciar el pico de memoria (/proc/self/clear_refs)");
      return;
    }
    const auto antes = campoDeEstado("VmRSS");
    int cuadros = 0;
    auto c = std::make_shared<zv::ConexionVNC>("127.0.0.1", servidor.puerto(), std::nullopt, std::nullopt,
                                               [&](std::shared_ptr<pl::BuferDePixeles>) { ++cuadros; });
    {
      Recolector<zv::ConexionVNC::Evento> r(c->eventos);
      c->iniciar();
      r.esperarFin(std::chrono::minutes(5));
    }
    c.reset();
    pico = static_cast<double>(campoDeEstado("VmHWM") - antes) * 1024 / gib;
    estado.counters["cuadros"] = cuadros;
  }
  estado.counters["pico_GiB"] = pico;
  estado.counters["pantallas_en_el_pico"] = pico / (16384.0 * 16384 * 4 / gib);
}
BENCHMARK(BM_TamanoDeEscritorioAlterno)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
