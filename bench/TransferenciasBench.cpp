// File transfer throughput over a whole call on loopback (see
// pruebas/comun/LlamadaDePrueba.h), side by side in one run with the bare
// channel: the same bytes in 60000-byte pieces sent by
// CanalDeControl::enviarConEspera alone, with a receiver that only counts.
// The files live on tmpfs, so the disk is not what is measured. Reported:
// both rates and their ratio (the transfer's over the bare channel's), over
// the whole run and as the smallest and median of the per-iteration pairs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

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
#include "Tiempos.h"
#include "Nucleo/Red/CanalDeControl.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/Transferencias.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Fundacion/ManijaDeArchivo.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "pruebas/comun/CanalFalso.h"
#include "pruebas/comun/LlamadaDePrueba.h"
#include "pruebas/comun/ProcesosDePrueba.h"

using zv::bench::ms;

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

// How long WebRTC's thread may wait on a receiver while a large file that
// did not arrive whole is removed: every message of the "archivos" channel
// passes through the receiver's admission on that thread. A 1 GiB file is
// being received on tmpfs when it fails, in each of three ways: the peer
// completes it as failed, a write to it fails (the disk is full), or it
// passes the bound of bytes waiting to be written behind a slow disk.
// Meanwhile another thread hands the receiver messages one after the other,
// as WebRTC's thread would. Reported, in ms, the most over the iterations:
// the longest of those hand-overs, the longest in as long before the
// failure (what the machine's own load costs), and the time from the
// failure until the next file is asked for (the removal itself).
void EsperaAlQuitar(benchmark::State& state) {
  enum Caso { terminadoMal, escrituraFallida, sinSitio };
  const auto caso = static_cast<Caso>(state.range(0));
  const std::uint64_t tamano = zv::bench::humo() ? 16ull << 20 : 1ull << 30;
  pl::ManijaDeArchivo::reiniciar();
  if (caso == escrituraFallida) {
    pl::ManijaDeArchivo::fallar(pl::ManijaDeArchivo::Operacion::escribir, "grande.bin", std::errc::no_space_on_device);
  } else if (caso == sinSitio) {
    pl::ManijaDeArchivo::frenar("grande.bin", 2u << 20);
  }
  CarpetaEnMemoria destino;
  auto falso = zv::pruebas::CanalFalso::crear("archivos");
  falso->fijarEstado(webrtc::DataChannelInterface::kOpen);
  auto canal = std::make_shared<CanalDeControl>(falso);
  auto recibe = std::make_shared<Transferencias>([&] { return destino.ruta(); });
  recibe->conectar(canal);
  auto llega = [&](const Mensaje& m) { falso->recibir(m.codificado()); };
  // Waits until the receiver has asked for file `indice` of offer `id`.
  auto pidio = [&](std::uint32_t id, std::uint8_t indice) {
    const auto buscado = Mensaje(Mensaje::PedirArchivo{id, indice}).codificado();
    const auto hasta = Reloj::now() + 120s;
    while (Reloj::now() < hasta) {
      const auto enviados = falso->enviados();
      if (std::find(enviados.begin(), enviados.end(), buscado) != enviados.end()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };

  double esperaBase = 0, esperaMaxima = 0, quitarMaximo = 0;
  std::uint32_t id = 0;
  const zv::Bytes pedazo(Transferencias::tamanoDePedazo, 0x5A);
  for (auto _ : state) {
    ++id;
    llega(Mensaje::OfertaDeArchivos{id, {{"grande.bin", tamano}, {"chico", 1}}});
    if (!pidio(id, 0)) {
      state.SkipWithError("no pidió el archivo");
      break;
    }
    // What the receiver has written so far, put straight on tmpfs.
    fs::path ruta;
    for (const auto& c : fs::directory_iterator(destino.ruta()))
      if (fs::exists(c.path() / "grande.bin") && !fs::exists(c.path() / "chico")) ruta = c.path() / "grande.bin";
    {
      const int fd = ::open(ruta.c_str(), O_WRONLY | O_CLOEXEC);
      std::vector<char> bloque(1 << 20, 'z');
      for (std::uint64_t escritos = 0; fd >= 0 && escritos < tamano; escritos += bloque.size())
        if (::write(fd, bloque.data(), bloque.size()) != static_cast<ssize_t>(bloque.size())) break;
      if (fd >= 0) ::close(fd);
    }
    if (fs::file_size(ruta) != tamano) {
      state.SkipWithError("no se pudo escribir el archivo parcial");
      break;
    }

    // The longest hand-over, first while nothing else happens (what the
    // machine alone costs), then from the failure until the next file is
    // asked for.
    std::atomic<bool> parar{false};
    std::atomic<int> fase{0};
    double esperas[2] = {0, 0};
    std::thread otro([&] {
      // A message the receiver only looks at: no reception has this id.
      const auto ajeno = Mensaje(Mensaje::ArchivoListo{0xFFFFFFFF, 0, true}).codificado();
      while (!parar.load()) {
        const int f = fase.load();
        const auto inicio = Reloj::now();
        falso->recibir(ajeno);
        esperas[f] = std::max(esperas[f], ms(Reloj::now() - inicio));
      }
    });
    std::this_thread::sleep_for(zv::bench::espera(300ms));
    fase = 1;
    const auto inicio = Reloj::now();
    if (caso == sinSitio) {
      // Pieces come faster than the disk takes them, until one passes the
      // bound: then what waited of the file goes at once.
      std::size_t antes = 0;
      for (std::size_t i = 0; i < 2 * Transferencias::limiteSinEscribir / pedazo.size(); ++i) {
        llega(Mensaje::PedazoDeArchivo{id, 0, pedazo});
        const std::size_t ahora = recibe->bytesSinEscribir();
        if (ahora < antes / 2) break;
        antes = ahora;
      }
    } else if (caso == escrituraFallida) {
      llega(Mensaje::PedazoDeArchivo{id, 0, pedazo});
    }
    llega(Mensaje::ArchivoListo{id, 0, caso != terminadoMal});
    const bool siguio = pidio(id, 1);
    const double quitar = ms(Reloj::now() - inicio);
    parar = true;
    otro.join();
    if (!siguio || fs::exists(ruta)) {
      state.SkipWithError("el archivo fallido no se quitó");
      break;
    }
    llega(Mensaje::PedazoDeArchivo{id, 1, {1}});
    llega(Mensaje::ArchivoListo{id, 1, true});
    esperaBase = std::max(esperaBase, esperas[0]);
    esperaMaxima = std::max(esperaMaxima, esperas[1]);
    quitarMaximo = std::max(quitarMaximo, quitar);
  }
  recibe->cerrar();
  pl::ManijaDeArchivo::reiniciar();
  state.counters["espera_sin_quitar_max_ms"] = esperaBase;
  state.counters["espera_max_ms"] = esperaMaxima;
  state.counters["quitar_max_ms"] = quitarMaximo;
  state.SetLabel(std::string(caso == terminadoMal       ? "terminado mal"
                             : caso == escrituraFallida ? "escritura fallida"
                                                        : "sin sitio") +
                 (destino.enMemoria() ? ", tmpfs" : ", disco"));
}

BENCHMARK(EsperaAlQuitar)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(zv::bench::veces(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace
