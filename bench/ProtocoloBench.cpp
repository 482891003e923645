// Speed of the control message and the handshake record, and proof that an
// input event encodes and decodes without touching the heap beyond its
// output buffer: every allocation in this executable is counted, and each
// benchmark reports how many it made per iteration ("asignaciones").

#include <benchmark/benchmark.h>

#include <string>

#include "Asignaciones.h"
#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Nucleo/Protocolo/Presentacion.h"
#include "pruebas/Nucleo/Protocolo/MuestrasDeMensaje.h"

namespace {

using zv::Bytes;
using zv::Mensaje;
using zv::bench::ContadorDeAsignaciones;

// Mouse and key messages are the two kinds held to an exact allocation count. The three benchmarks
// below pass that count to the counter's cerrar() for these kinds and nullopt for the others.
bool esEventoDeEntrada(const Mensaje& m) { return m.como<Mensaje::Raton>() || m.como<Mensaje::Tecla>(); }

// Into a buffer reused from call to call, as a sender does.
void codificar(benchmark::State& estado, const zv::pruebas::MuestraDeMensaje* muestra) {
  Bytes buffer;
  // Reserving 65536 bytes before the counter exists keeps this allocation out of the count.
  buffer.reserve(1 << 16);
  ContadorDeAsignaciones contador(estado);
  for (auto _ : estado) {
    // Clearing keeps the capacity, so a message that fits the reserve needs no new storage on any
    // pass. A buffer declared inside the loop would allocate each time and break the expected
    // zero.
    buffer.clear();
    muestra->mensaje.codificar(buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  contador.cerrar(esEventoDeEntrada(muestra->mensaje) ? std::optional<double>(0) : std::nullopt);
  estado.SetBytesProcessed(estado.iterations() * static_cast<std::int64_t>(muestra->bytes.size()));
}

// Into a new byte string each time: the one allocation is the output.
void codificado(benchmark::State& estado, const zv::pruebas::MuestraDeMensaje* muestra) {
  ContadorDeAsignaciones contador(estado);
  for (auto _ : estado) {
    // The result is destroyed at the end of each pass, so its storage is never reused and an input
    // event is expected to cost exactly one allocation.
    Bytes b = muestra->mensaje.codificado();
    benchmark::DoNotOptimize(b.data());
  }
  contador.cerrar(esEventoDeEntrada(muestra->mensaje) ? std::optional<double>(1) : std::nullopt);
}

// Reads the sample's stored bytes instead of encoding first, so the time and the count cover
// decoding alone.
void decodificar(benchmark::State& estado, const zv::pruebas::MuestraDeMensaje* muestra) {
  ContadorDeAsignaciones contador(estado);
  for (auto _ : estado) {
    auto m = Mensaje::decodificando(muestra->bytes);
    benchmark::DoNotOptimize(m);
  }
  contador.cerrar(esEventoDeEntrada(muestra->mensaje) ? std::optional<double>(0) : std::nullopt);
  estado.SetBytesProcessed(estado.iterations() * static_cast<std::int64_t>(muestra->bytes.size()));
}

// The variable exists only to run this lambda during static initialization, which registers three
// benchmarks per sample before main() starts running them.
const bool registrados = [] {
  for (const auto& m : zv::pruebas::muestrasDeMensaje()) {
    // The address of the sample is kept until the benchmark runs, long after this loop ends. The
    // samples must therefore live in storage that outlasts the call, not in a temporary container.
    benchmark::RegisterBenchmark((std::string("Mensaje/codificar/") + m.nombre).c_str(), codificar, &m);
    benchmark::RegisterBenchmark((std::string("Mensaje/codificado/") + m.nombre).c_str(), codificado, &m);
    benchmark::RegisterBenchmark((std::string("Mensaje/decodificar/") + m.nombre).c_str(), decodificar, &m);
  }
  return true;
}();

// A clipboard text of 64 KiB and a 60000-byte file chunk: the large kinds.
void MensajeGrande(benchmark::State& estado) {
  // Argument 0 picks the clipboard text and 1 the file chunk.
  const Mensaje m = estado.range(0) == 0 ? Mensaje(Mensaje::Portapapeles{std::string(65536, 'x')})
                                         : Mensaje(Mensaje::PedazoDeArchivo{1, 0, Bytes(60000, 7)});
  // Encoded once outside the loop, so only decoding is timed; the throughput is based on this
  // encoded size, not on the bare payload.
  const Bytes bytes = m.codificado();
  for (auto _ : estado) {
    auto leido = Mensaje::decodificando(bytes);
    benchmark::DoNotOptimize(leido);
  }
  estado.SetBytesProcessed(estado.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(MensajeGrande)->Arg(0)->Arg(1);

// Signing and checking share this fixed instant, so the record's age is zero at every check,
// however long the run lasts.
const zv::plataforma::Fecha momento{std::chrono::seconds(1700000000)};
// Padded with whole candidate lines until it reaches 4000 bytes: 61 bytes of header plus 54 lines
// of 73 bytes give 4003.
const std::string sdp = [] {
  std::string s = "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  while (s.size() < 4000) s += "a=candidate:1 1 udp 2122260223 192.168.1.20 54321 typ host generation 0\r\n";
  return s;
}();

void PresentacionFirmar(benchmark::State& estado) {
  // Derived before the loop, so the figure is for signing alone; CodigoLlave times the derivation.
  const auto llave = zv::CodigoDeEmparejamiento::llave("ABCD-EFGH");
  for (auto _ : estado) {
    auto p = zv::Presentacion::firmada(zv::Presentacion::Tipo::oferta, "Mac de Ana", sdp, std::nullopt, llave, momento);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(PresentacionFirmar);

void PresentacionComprobar(benchmark::State& estado) {
  const auto llave = zv::CodigoDeEmparejamiento::llave("ABCD-EFGH");
  const auto p =
      zv::Presentacion::firmada(zv::Presentacion::Tipo::oferta, "Mac de Ana", sdp, std::nullopt, llave, momento);
  for (auto _ : estado) {
    // Uses the key and instant the record was signed with, so this times the accepting path, not
    // an early refusal.
    bool valida = p.esValida(llave, momento);
    benchmark::DoNotOptimize(valida);
  }
}
BENCHMARK(PresentacionComprobar);

void PresentacionJson(benchmark::State& estado) {
  const auto llave = zv::CodigoDeEmparejamiento::llave("ABCD-EFGH");
  const auto p =
      zv::Presentacion::firmada(zv::Presentacion::Tipo::oferta, "Mac de Ana", sdp, std::nullopt, llave, momento);
  for (auto _ : estado) {
    auto texto = p.json();
    benchmark::DoNotOptimize(texto);
  }
}
BENCHMARK(PresentacionJson);

void PresentacionLeerJson(benchmark::State& estado) {
  const auto llave = zv::CodigoDeEmparejamiento::llave("ABCD-EFGH");
  // Only the text outlives this statement; the signed record is a temporary, and its cost stays
  // outside the loop.
  const std::string texto =
      zv::Presentacion::firmada(zv::Presentacion::Tipo::oferta, "Mac de Ana", sdp, std::nullopt, llave, momento).json();
  for (auto _ : estado) {
    auto p = zv::Presentacion::desdeJson(texto);
    benchmark::DoNotOptimize(p);
  }
  estado.SetBytesProcessed(estado.iterations() * static_cast<std::int64_t>(texto.size()));
}
BENCHMARK(PresentacionLeerJson);

void CodigoLlave(benchmark::State& estado) {
  for (auto _ : estado) {
    auto llave = zv::CodigoDeEmparejamiento::llave("abcd-efgh");
    benchmark::DoNotOptimize(llave);
  }
}
BENCHMARK(CodigoLlave);

void CodigoNuevo(benchmark::State& estado) {
  for (auto _ : estado) {
    auto codigo = zv::CodigoDeEmparejamiento::nuevo();
    benchmark::DoNotOptimize(codigo);
  }
}
BENCHMARK(CodigoNuevo);

}  // namespace
