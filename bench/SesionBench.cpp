// A viewer's way into the host, on loopback: from its TCP connect to its
// first decoded frame, with the share of each step; and what an idle
// connected session costs the process.
//
//   ./build/zv_bench --benchmark_filter=Sesion

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Humo.h"
#include "Tiempos.h"
#include "Anfitrion/Vigias/VigiaDelPuntero.h"
#include "Anfitrion/Vigias/Vigias.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "pruebas/comun/AnfitrionDePrueba.h"
#include "pruebas/comun/VisorDePrueba.h"

using zv::bench::ms;

namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using zv::Presentacion;
using zv::pruebas::AnfitrionDePrueba;
using zv::pruebas::VisorDePrueba;
using Aviso = zv::Servidor::Aviso;

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

AnfitrionDePrueba::Opciones conPantalla(std::int64_t ancho, std::int64_t alto, std::int64_t escala) {
  AnfitrionDePrueba::Opciones o;
  o.pantalla = {std::size_t(ancho), std::size_t(alto), std::size_t(ancho * escala), std::size_t(alto * escala), 60};
  return o;
}

// Steps, as the viewer sees them: the TCP connection up; the host's offer
// (its session built and its candidates gathered); the viewer's own answer
// (the offer applied, its candidates gathered); ICE checks and the DTLS
// handshake until the peer connection is connected; and the first frame:
// capture, the first key frame encoded, sent and decoded.
void Conexion(benchmark::State& state) {
  AnfitrionDePrueba anfitrion(conPantalla(state.range(0), state.range(1), state.range(2)));
  std::map<std::string, std::vector<double>> pasos;
  std::vector<double> totales;
  for (auto _ : state) {
    {
      // A name of its own for each viewer: two greetings alike, signed in
      // the same second, are one record to the host, which refuses the
      // second as a replay.
      VisorDePrueba::Opciones delVisor;
      delVisor.nombre = "iPad de medida " + std::to_string(totales.size() + 1);
      VisorDePrueba visor(anfitrion.puerto(), delVisor);
      const auto t0 = Reloj::now();
      if (!visor.abrir()) return state.SkipWithError("sin conexión TCP");
      const auto t1 = Reloj::now();
      visor.enviar(visor.registro(Presentacion::Tipo::hola));
      auto oferta = visor.siguiente();
      if (!oferta) return state.SkipWithError("sin oferta");
      if (oferta->tipo != Presentacion::Tipo::oferta) {
        const auto tipo = std::string(Presentacion::textoDe(oferta->tipo));
        return state.SkipWithError(("el anfitrión contestó " + tipo + ", no una oferta").c_str());
      }
      const auto t2 = Reloj::now();
      auto respuesta = visor.responder(oferta->sdp);
      const auto t3 = Reloj::now();
      visor.enviar(visor.registro(Presentacion::Tipo::respuesta, respuesta));
      if (!visor.esperarEstado(zv::ConexionWebRTC::EstadoDeConexion::kConnected))
        return state.SkipWithError("sin conectar");
      const auto t4 = Reloj::now();
      if (!visor.cuadros[0].sumidero.esperar(1, 10s)) return state.SkipWithError("sin cuadro");
      const auto t5 = Reloj::now();
      state.SetIterationTime(std::chrono::duration<double>(t5 - t0).count());
      totales.push_back(ms(t5 - t0));
      pasos["1 tcp"].push_back(ms(t1 - t0));
      pasos["2 oferta"].push_back(ms(t2 - t1));
      pasos["3 respuesta"].push_back(ms(t3 - t2));
      pasos["4 ice+dtls"].push_back(ms(t4 - t3));
      pasos["5 cuadro"].push_back(ms(t5 - t4));
    }
    // The session ends before the next viewer comes, so none is a take-over.
    anfitrion.esperarAviso(Aviso::Desconectado{}, 10s);
    anfitrion.vaciarAvisos();
    anfitrion.asentar();
  }
  state.counters["mediana_ms"] = mediana(totales);
  for (const auto& [paso, v] : pasos) state.counters[paso + "_ms"] = mediana(v);
}
BENCHMARK(Conexion)
    ->Apply([](benchmark::internal::Benchmark* b) { zv::bench::casos(b, {{640, 400, 1}, {1512, 982, 2}}); })
    // All twenty in a check run too: viewers one after another at one host
    // is what it measures, and what breaks first.
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// CPU time of the whole process, user and system.
double cpuSegundos() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU time of each thread of the process by its name, in seconds.
std::map<std::string, double> cpuPorHilo() {
  std::map<std::string, double> hilos;
  const long tic = sysconf(_SC_CLK_TCK);
  DIR* d = opendir("/proc/self/task");
  if (!d) return hilos;
  while (auto* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string linea;
    std::getline(f, linea);
    const auto a = linea.find('('), b = linea.rfind(')');
    if (a == std::string::npos || b == std::string::npos) continue;
    std::istringstream resto(linea.substr(b + 2));
    std::string campo;
    std::vector<std::string> campos;
    while (resto >> campo) campos.push_back(campo);
    if (campos.size() < 13) continue;
    hilos[linea.substr(a + 1, b - a - 1)] += double(std::stoll(campos[11]) + std::stoll(campos[12])) / double(tic);
  }
  closedir(d);
  return hilos;
}

// A connected session with a still screen and a viewer that only beats:
// the share of one core the whole process (host and viewer together)
// spends. With the capture stopped no video flows, which leaves the
// heartbeat, the control channel and the watchers' polling.
void SesionQuieta(benchmark::State& state) {
  auto& preferencias = zv::plataforma::PreferenciasDelUsuario::estandar();
  if (state.range(2) == 0) preferencias.fijar("sonidoQueSeManda", std::string("ninguno"));
  struct Restaurar {
    ~Restaurar() { zv::plataforma::PreferenciasDelUsuario::estandar().quitar("sonidoQueSeManda"); }
  } restaurar;
  AnfitrionDePrueba anfitrion(conPantalla(1512, 982, 2));
  VisorDePrueba visor(anfitrion.puerto());
  if (!visor.conectar() || !visor.cuadros[0].sumidero.esperar(1, 10s)) return state.SkipWithError("sin sesión");
  if (state.range(1) == 0) {
    auto sesion = anfitrion.sesion();
    std::shared_ptr<zv::CapturaDePantalla> captura;
    {
      std::lock_guard bloqueo(sesion->candado);
      captura = sesion->captura;
    }
    zv::plataforma::ejecutarYEsperar([captura]() -> zv::plataforma::Asincrono<void> { co_await captura->detener(); });
  }
  if (state.range(3) == 0) {
    // Without the clipboard poll and the 60 Hz pointer poll, what is left is
    // the connection itself and the heartbeat.
    auto sesion = anfitrion.sesion();
    zv::plataforma::ejecutarYEsperar([sesion] {
      return zv::plataforma::enPrincipal([sesion] {
        std::shared_ptr<zv::Vigias> vigias;
        std::shared_ptr<zv::VigiaDelPuntero> puntero;
        {
          std::lock_guard bloqueo(sesion->candado);
          vigias = sesion->vigias;
          puntero = sesion->vigiaDelPuntero;
        }
        if (vigias) vigias->detener();
        if (puntero) puntero->detener();
      });
    });
  }
  std::this_thread::sleep_for(zv::bench::espera(2s));  // past the first frames
  const auto duracion = zv::bench::espera(std::chrono::seconds(state.range(0)));
  for (auto _ : state) {
    const auto hilosAntes = cpuPorHilo();
    const double antes = cpuSegundos();
    const auto desde = Reloj::now();
    while (Reloj::now() - desde < duracion) {
      visor.enviarMensaje(zv::Mensaje::Latido{});
      std::this_thread::sleep_for(2s);
    }
    const double segundos = std::chrono::duration<double>(Reloj::now() - desde).count();
    const double usado = cpuSegundos() - antes;
    state.SetIterationTime(segundos);
    state.counters["nucleo_%"] = 100 * usado / segundos;
    for (const auto& [hilo, t] : cpuPorHilo()) {
      const double delta = t - (hilosAntes.contains(hilo) ? hilosAntes.at(hilo) : 0);
      if (delta > 0) state.counters["hilo " + hilo + " %"] = 100 * delta / segundos;
    }
  }
}
BENCHMARK(SesionQuieta)
    ->ArgNames({"segundos", "video", "sonido", "vigias"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      zv::bench::casos(b, {{20, 1, 1, 1}, {20, 0, 1, 1}, {20, 0, 0, 1}, {20, 0, 0, 0}});
    })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The same process with the host listening and no viewer: the floor the
// figures above stand on.
void SinVisor(benchmark::State& state) {
  AnfitrionDePrueba anfitrion(conPantalla(1512, 982, 2));
  const auto duracion = zv::bench::espera(std::chrono::seconds(state.range(0)));
  for (auto _ : state) {
    const double antes = cpuSegundos();
    const auto desde = Reloj::now();
    std::this_thread::sleep_for(duracion);
    const double segundos = std::chrono::duration<double>(Reloj::now() - desde).count();
    state.SetIterationTime(segundos);
    state.counters["nucleo_%"] = 100 * (cpuSegundos() - antes) / segundos;
  }
}
BENCHMARK(SinVisor)->ArgNames({"segundos"})->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
