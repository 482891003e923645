// One handshake record's round trip over a loopback signalling connection:
// the viewer's Canal sends it, the host's Canal (from an Escucha) echoes it,
// and the viewer's task reads it back.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Red/Canal.h"
#include "Nucleo/Red/Escucha.h"
#include "Plataforma/Concurrencia/Tarea.h"

namespace {

namespace pl = zv::plataforma;
using zv::Canal;
using zv::Escucha;

template <class T>
std::optional<T> siguienteDe(pl::Flujo<T>& flujo) {
  return pl::ejecutarYEsperar([&flujo]() -> pl::Asincrono<std::optional<T>> { co_return co_await flujo.siguiente(); });
}

void IdaYVueltaDeUnaPresentacion(benchmark::State& state) {
  // No Avahi daemon is needed to measure TCP.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);
  Escucha escucha("Banco de pruebas", 0);
  escucha.iniciar();
  auto primero = siguienteDe(escucha.eventos);
  if (!primero || !primero->como<Escucha::Evento::Escuchando>()) {
    state.SkipWithError("la escucha no arrancó");
    return;
  }
  // The host's side echoes every record it reads.
  auto* e = &escucha;
  auto eco = pl::Tarea::iniciar([e]() -> pl::Asincrono<void> {
    auto ev = co_await e->eventos.siguiente();
    if (!ev || !ev->como<Escucha::Evento::Visor>()) co_return;
    auto canal = ev->como<Escucha::Evento::Visor>()->canal;
    canal->iniciar();
    while (auto recibido = co_await canal->eventos.siguiente()) {
      if (const auto* p = recibido->como<Canal::Evento::Presentacion>()) canal->enviar(p->presentacion);
    }
  });

  auto visor = Canal::crear("127.0.0.1:" + std::to_string(*escucha.listener->puerto()));
  visor->iniciar();
  if (auto listo = siguienteDe(visor->eventos); !listo || !listo->como<Canal::Evento::Listo>()) {
    state.SkipWithError("el visor no conectó");
    return;
  }
  const auto registro = zv::Presentacion::firmada(
      zv::Presentacion::Tipo::oferta, "Mac de Ana", std::string(static_cast<std::size_t>(state.range(0)), 'a'),
      std::nullopt, zv::CodigoDeEmparejamiento::llave("ABCD-EFGH"), pl::Reloj::fecha());
  const auto bytes = registro.json().size() + 4;

  for (auto _ : state) {
    visor->enviar(registro);
    auto vuelta = siguienteDe(visor->eventos);
    if (!vuelta || !vuelta->como<Canal::Evento::Presentacion>()) {
      state.SkipWithError("se perdió la vuelta");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes * 2));
  state.counters["bytes_por_trama"] = static_cast<double>(bytes);

  visor->cerrar();
  eco.esperarBloqueando();
  escucha.detener();
}

// A hola-sized record (empty session description) and offer-sized ones.
BENCHMARK(IdaYVueltaDeUnaPresentacion)->Arg(0)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace
