// File transfer throughput over a whole call on loopback (see
// pruebas/comun/LlamadaDePrueba.h), side by side in one run with the bare
// channel: the same bytes in 60000-byte pieces sent by
// CanalDeControl::enviarConEspera alone, with a receiver that only counts.
// The files live on tmpfs, so the disk is not what is measured. Reported:
// both rates and their ratio (the transfer's over the bare channel's), over
// the whole run and as the smallest and median of the per-iteration pairs.

#include <benchmark/benchmark.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Humo.h"
#include "Nucleo/Red/CanalDeControl.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/Transferencias.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Fundacion/ManijaDeArchivo.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "pruebas/comun/LlamadaDePrueba.h"
#include "pruebas/comun/ProcesosDePrueba.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pl = zv::plataforma;
using Reloj = std::chrono::steady_clock;
using zv::CanalDeControl;
using zv::ConexionWebRTC;
using zv::Mensaje;
using zv::Transferencias;
using zv::pruebas::LlamadaDePrueba;

const std::size_t totalDeBytes = zv::bench::humo() ? 4u << 20 : 64u << 20;
const std::size_t pedazos = (totalDeBytes + Transferencias::tamanoDePedazo - 1) / Transferencias::tamanoDePedazo;

// A fresh folder on tmpfs (/dev/shm), else in the temporary folder.
class CarpetaEnMemoria {
 public:
  CarpetaEnMemoria() {
    struct statfs s {};
    const bool shm = ::statfs("/dev/shm", &s) == 0 && s.f_type == 0x01021994;  // TMPFS_MAGIC
    enMemoria_ = shm;
    fs::path base = shm ? fs::path("/dev/shm") : pl::Carpetas::temporal();
    std::string plantilla = (base / "zv-bench-XXXXXX").string();
    ruta_ = ::mkdtemp(plantilla.data());
  }
  ~CarpetaEnMemoria() {
    std::error_code e;
    fs::remove_all(ruta_, e);
  }
  const fs::path& ruta() const { return ruta_; }
  bool enMemoria() const { return enMemoria_; }

 private:
  fs::path ruta_;
  bool enMemoria_ = false;
};

// Counts the pieces the viewer receives on a channel nobody else reads.
class Contador {
 public:
  explicit Contador(std::shared_ptr<CanalDeControl> canal) : canal_(std::move(canal)) {
    tarea_ = pl::Tarea::iniciar([this]() -> pl::Asincrono<void> {
      while (auto m = co_await canal_->mensajes.siguiente()) {
        std::lock_guard bloqueo(candado_);
        if (m->como<Mensaje::PedazoDeArchivo>()) ++pedazos_;
        cambio_.notify_all();
      }
    });
  }
  ~Contador() {
    tarea_.cancelar();
    tarea_.esperarBloqueando();
  }
  bool esperar(std::size_t n, std::chrono::seconds limite) {
    std::unique_lock bloqueo(candado_);
    return cambio_.wait_for(bloqueo, limite, [&] { return pedazos_ >= n; });
  }

 private:
  std::shared_ptr<CanalDeControl> canal_;
  std::mutex candado_;
  std::condition_variable cambio_;
  std::size_t pedazos_ = 0;
  pl::Tarea tarea_;
};

void Transferencia(benchmark::State& state) {
  // The process already runs with a home of its own (HogarTemporal).
  zv::pruebas::instalarRedDeLoopback();
  pl::HardwareDeSonido::reiniciar();

  LlamadaDePrueba llamada;
  llamada.conectar();
  auto archivosDelVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalDeArchivos>(*llamada.eventosDelVisor);
  auto controlDelVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalAbierto>(*llamada.eventosDelVisor);
  if (!archivosDelVisor || !controlDelVisor || !zv::pruebas::esperarAbierto(*llamada.archivos) ||
      !zv::pruebas::esperarAbierto(*llamada.control)) {
    state.SkipWithError("los canales no se abrieron");
    return;
  }

  CarpetaEnMemoria origen, destino;
  const fs::path archivo = origen.ruta() / "grande.bin";
  {
    std::vector<char> datos(totalDeBytes);
    for (std::size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>(i * 131 + (i >> 12));
    std::ofstream(archivo, std::ios::binary).write(datos.data(), std::streamsize(datos.size()));
  }

  auto envia = std::make_shared<Transferencias>([] { return fs::path(); });
  auto recibe = std::make_shared<Transferencias>([&] { return destino.ruta(); });
  std::mutex candado;
  std::condition_variable cambio;
  std::vector<fs::path> listos;
  envia->conectar(llamada.archivos);
  recibe->conectar(archivosDelVisor);
  recibe->fijarAlRecibir([&](std::vector<fs::path> l) {
    std::lock_guard b(candado);
    listos = std::move(l);
    cambio.notify_all();
  });
  Contador contador(controlDelVisor);
  const Mensaje pedazo = Mensaje::PedazoDeArchivo{1, 0, zv::Bytes(Transferencias::tamanoDePedazo, 0x5A)};

  // One 64 MiB file through the engine: offer, request, pieces read from
  // tmpfs and written to tmpfs; the seconds until the receiver has it whole.
  auto porTransferencia = [&]() -> std::optional<double> {
    const auto inicio = Reloj::now();
    if (!envia->ofrecer({archivo})) return std::nullopt;
    std::unique_lock b(candado);
    if (!cambio.wait_for(b, 120s, [&] { return !listos.empty(); })) return std::nullopt;
    const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    const bool entero = fs::file_size(listos[0]) == totalDeBytes;
    fs::remove_all(listos[0].parent_path());
    listos.clear();
    if (!entero) return std::nullopt;
    return segundos;
  };
  // The same pieces through enviarConEspera alone, to a receiver that counts.
  std::size_t enviadosPorCanal = 0;
  auto porCanal = [&]() -> std::optional<double> {
    const auto inicio = Reloj::now();
    pl::ejecutarYEsperar([&]() -> pl::Asincrono<void> {
      for (std::size_t i = 0; i < pedazos; ++i) co_await llamada.control->enviarConEspera(pedazo);
    });
    enviadosPorCanal += pedazos;
    if (!contador.esperar(enviadosPorCanal, 120s)) return std::nullopt;
    return std::chrono::duration<double>(Reloj::now() - inicio).count();
  };

  // Each iteration runs both, in turns first, so a change in the machine's
  // load weighs on both alike; the ratio of each pair is kept.
  double segundosTransferencia = 0, segundosCanal = 0;
  std::vector<double> proporciones;
  for (auto _ : state) {
    std::optional<double> transferencia, canal;
    if (proporciones.size() % 2 == 0) {
      transferencia = porTransferencia();
      canal = porCanal();
    } else {
      canal = porCanal();
      transferencia = porTransferencia();
    }
    if (!transferencia || !canal) {
      state.SkipWithError("no llegó todo");
      break;
    }
    segundosTransferencia += *transferencia;
    segundosCanal += *canal;
    proporciones.push_back(*canal / *transferencia);
    state.SetIterationTime(*transferencia + *canal);
  }
  envia->cerrar();
  recibe->cerrar();

  const double mib = double(totalDeBytes) * double(state.iterations()) / (1 << 20);
  if (segundosTransferencia > 0 && segundosCanal > 0) {
    state.counters["transferencia_MiBps"] = mib / segundosTransferencia;
    state.counters["canal_MiBps"] = mib / segundosCanal;
    state.counters["proporcion"] = segundosCanal / segundosTransferencia;
    std::sort(proporciones.begin(), proporciones.end());
    state.counters["proporcion_min"] = proporciones.front();
    state.counters["proporcion_mediana"] = proporciones[proporciones.size() / 2];
  }
  state.SetLabel(origen.enMemoria() ? "tmpfs" : "disco");
}

BENCHMARK(Transferencia)->Iterations(zv::bench::veces(6))->Unit(benchmark::kMillisecond)->UseManualTime();

// A receiver behind a slow disk: a 1 GiB file sent over a whole call to a
// receiver whose writes take 2 MiB/s. Reported: the process's resident
// memory before the offer, at its highest until every byte has reached the
// receiver, and after the receiver's cerrar() has had a few seconds to let
// go, all in MiB; and the most bytes the receiver had waiting to be written.
void DiscoLento(benchmark::State& state) {
  const std::uint64_t tamano = zv::bench::humo() ? 16ull << 20 : 1ull << 30;
  zv::pruebas::instalarRedDeLoopback();
  pl::HardwareDeSonido::reiniciar();

  LlamadaDePrueba llamada;
  llamada.conectar();
  auto archivosDelVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalDeArchivos>(*llamada.eventosDelVisor);
  if (!archivosDelVisor || !zv::pruebas::esperarAbierto(*llamada.archivos)) {
    state.SkipWithError("los canales no se abrieron");
    return;
  }
  CarpetaEnMemoria origen, destino;
  const fs::path archivo = origen.ruta() / "lento.bin";
  std::ofstream(archivo, std::ios::binary).close();
  fs::resize_file(archivo, tamano);  // sparse: reads as zeros, takes no memory
  pl::ManijaDeArchivo::frenar("lento.bin", 2u << 20);

  auto envia = std::make_shared<Transferencias>([] { return fs::path(); });
  auto recibe = std::make_shared<Transferencias>([&] { return destino.ruta(); });
  envia->conectar(llamada.archivos);
  recibe->conectar(archivosDelVisor);

  std::atomic<double> pico{0};
  std::atomic<std::size_t> esperaMaxima{0};
  zv::pruebas::Ritmo muestreo(20ms, [&] {
    pico = std::max(pico.load(), zv::pruebas::residenteMiB());
    esperaMaxima = std::max(esperaMaxima.load(), recibe->bytesSinEscribir());
  });
  double antes = 0, despues = 0;
  for (auto _ : state) {
    antes = zv::pruebas::residenteMiB();
    if (!envia->ofrecer({archivo})) {
      state.SkipWithError("no se pudo ofrecer");
      break;
    }
    const auto hasta = Reloj::now() + 600s;
    while (archivosDelVisor->canal()->bytes_received() < tamano && Reloj::now() < hasta)
      std::this_thread::sleep_for(50ms);
    if (archivosDelVisor->canal()->bytes_received() < tamano) {
      state.SkipWithError("no llegó todo");
      break;
    }
    recibe->cerrar();
    std::this_thread::sleep_for(3s);
    despues = zv::pruebas::residenteMiB();
  }
  muestreo.detener();
  state.counters["residente_antes_MiB"] = antes;
  state.counters["residente_pico_MiB"] = pico.load();
  state.counters["residente_tras_cerrar_MiB"] = despues;
  state.counters["sin_escribir_max_MiB"] = double(esperaMaxima.load()) / (1 << 20);
  envia->cerrar();
  recibe.reset();
  pl::ManijaDeArchivo::reiniciar();
}

BENCHMARK(DiscoLento)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
