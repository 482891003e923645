// The viewer's input on its way into the simulated Mac: from the bytes of a
// control message to the event posted (taps run, pointer moved, record
// written). Each event is timed on its own, so the median and the 99th
// percentile come out as counters ("mediana_us", "p99_us"), next to the
// allocations per event, which must be none for pointer moves. Decoding
// alone and posting alone run beside them, to show where the time goes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "Anfitrion/Sesion/BloqueoLocal.h"
#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Asignaciones.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Plataforma/Eventos/PublicacionDeEventos.h"
#include "Plataforma/Eventos/SistemaDeEventos.h"
#include "Plataforma/Eventos/TapDeEventos.h"

namespace pl = zv::plataforma;
using zv::Bytes;
using zv::Mensaje;
using zv::bench::ContadorDeAsignaciones;

namespace {

using Reloj = std::chrono::steady_clock;

// Moves across the screen, encoded once, so decoding sees varied bytes.
std::vector<Bytes> movimientos() {
  std::vector<Bytes> lista;
  for (int i = 0; i < 64; ++i) {
    const float x = static_cast<float>(i) / 64, y = 1 - x;
    lista.push_back(Mensaje(Mensaje::Raton{zv::EventoDeRaton::Mover{x, y}}).codificado());
  }
  return lista;
}

// Down and up of the letter a, alternately.
std::vector<Bytes> pulsaciones() {
  std::vector<Bytes> lista;
  for (bool abajo : {true, false}) lista.push_back(Mensaje(Mensaje::Tecla{{0x04, abajo, {}}}).codificado());
  return lista;
}

// Per-event times in a buffer made before the timed loop.
class Muestras {
 public:
  explicit Muestras(benchmark::State& estado) : estado_(estado) {
    tiempos_.reserve(static_cast<std::size_t>(estado.max_iterations));
  }
  void anotar(Reloj::duration d) {
    if (tiempos_.size() < tiempos_.capacity()) tiempos_.push_back(d);
  }
  void cerrar() {
    if (tiempos_.empty()) return;
    std::sort(tiempos_.begin(), tiempos_.end());
    auto us = [&](double q) {
      const auto i = std::min(tiempos_.size() - 1, static_cast<std::size_t>(q * static_cast<double>(tiempos_.size())));
      return std::chrono::duration<double, std::micro>(tiempos_[i]).count();
    };
    estado_.counters["mediana_us"] = us(0.5);
    estado_.counters["p99_us"] = us(0.99);
  }

 private:
  benchmark::State& estado_;
  std::vector<Reloj::duration> tiempos_;
};

// The privacy lock's filter, installed as BloqueoLocal installs it (made
// here directly, since its release belongs to the main thread).
std::shared_ptr<pl::TapDeEventos> conBloqueoLocal() {
  auto tap = pl::TapDeEventos::crear(pl::UbicacionDeTap::hid, pl::ColocacionDeTap::alPrincipio,
                                     pl::OpcionDeTap::filtroActivo, zv::BloqueoLocal::mascara,
                                     &zv::BloqueoLocal::filtrar, static_cast<std::intptr_t>(::getpid()));
  tap->crearFuenteDeBucle()->agregarAlBuclePrincipal();
  return tap;
}

void aplicar(zv::InyectorDeEntrada& inyector, const Mensaje& m) {
  if (const auto* r = m.como<Mensaje::Raton>()) {
    inyector.aplicarEvento(r->evento);
  } else if (const auto* t = m.como<Mensaje::Tecla>()) {
    inyector.pulsarTecla(t->evento);
  }
}

// From the message's bytes to the event posted in the simulated Mac.
void HastaLaMac(benchmark::State& estado, bool teclas, bool privacidad) {
  pl::SistemaDeEventos::reiniciar();
  auto tap = privacidad ? conBloqueoLocal() : nullptr;
  const auto mensajes = teclas ? pulsaciones() : movimientos();
  zv::InyectorDeEntrada inyector({0, 0, 1512, 982});
  // The record's ring is made at the first event, not on the measured path.
  aplicar(inyector, *Mensaje::decodificando(mensajes[0]));
  Muestras muestras(estado);
  std::size_t i = 0;
  ContadorDeAsignaciones contador(estado);
  for (auto _ : estado) {
    const auto inicio = Reloj::now();
    auto m = Mensaje::decodificando(mensajes[i++ % mensajes.size()]);
    aplicar(inyector, *m);
    muestras.anotar(Reloj::now() - inicio);
  }
  contador.cerrar(0);
  muestras.cerrar();
  // Let go of the key first: a release logged now would be written by the
  // log's own thread while the next benchmark counts allocations.
  inyector.pulsarTecla({0x04, false, {}});
  inyector.retirar();
}
BENCHMARK_CAPTURE(HastaLaMac, mover, false, false);
BENCHMARK_CAPTURE(HastaLaMac, moverConPrivacidad, false, true);
BENCHMARK_CAPTURE(HastaLaMac, tecla, true, false);

// Decoding alone: the share of the path that is not the Mac's.
void SoloDecodificar(benchmark::State& estado) {
  const auto mensajes = movimientos();
  std::size_t i = 0;
  ContadorDeAsignaciones contador(estado);
  for (auto _ : estado) {
    auto m = Mensaje::decodificando(mensajes[i++ % mensajes.size()]);
    benchmark::DoNotOptimize(m);
  }
  contador.cerrar(0);
}
BENCHMARK(SoloDecodificar);

// Posting a ready event alone: the simulated Mac's own share.
void SoloPublicar(benchmark::State& estado) {
  pl::SistemaDeEventos::reiniciar();
  const auto evento = *pl::Evento::crearDeRaton(nullptr, pl::TipoDeEvento::ratonMovido, {10, 10},
                                                pl::BotonDeEvento::izquierdo);
  pl::publicarEvento(pl::UbicacionDeTap::hid, evento);
  ContadorDeAsignaciones contador(estado);
  for (auto _ : estado) pl::publicarEvento(pl::UbicacionDeTap::hid, evento);
  contador.cerrar(0);
}
BENCHMARK(SoloPublicar);

}  // namespace
