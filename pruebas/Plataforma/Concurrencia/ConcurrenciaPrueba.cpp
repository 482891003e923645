/*
 * Tests for coroutine tasks, a value stream, a serial queue, a virtual clock and the main-thread
 * executor. In the timing tests a RelojVirtual stands in for real time: tasks and timers go to
 * sleep against it, and the test moves it with avanzar and then looks at what woke and when. Task
 * bodies run away from the test thread, so results come back through atomics, locked vectors, or
 * plain variables read after esperarBloqueando or ejecutarYEsperar has returned. The main-thread
 * tests start and stop a loop repeatedly, because a stop request and queued work have to outlive
 * or not outlive a run in precise ways.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Concurrencia/Flujo.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "comun/HiloPrincipalDePrueba.h"

using namespace zv::plataforma;
using namespace std::chrono_literals;

namespace {

TEST(Tarea, CancelarTerminaElSuenoAntesYSeVeDentro) {
  RelojVirtual reloj;
  // Starts at -1 so that a body which never got past its sleep differs from 0 (sleep cut short)
  // and 1 (sleep completed).
  std::atomic<int> resultado{-1};
  std::atomic<bool> vistaCancelada{false};
  auto t = Tarea::iniciar([&]() -> Asincrono<void> {
    bool completo = co_await dormir(1h);
    resultado = completo ? 1 : 0;
    vistaCancelada = cancelada();
  });
  // Settling lets the task reach its sleep, so that the cancellation below meets a sleeper and not
  // a task that has yet to start.
  reloj.asentar();
  EXPECT_FALSE(t.terminada());
  t.cancelar();
  t.esperarBloqueando();  // no time passes: the sleep ends on cancellation
  EXPECT_EQ(resultado, 0);
  EXPECT_TRUE(vistaCancelada);
  EXPECT_TRUE(t.cancelada());
  // A cancelled sleep must take its timer off the clock as well; a leftover one would still count
  // here.
  EXPECT_EQ(reloj.temporizadoresPendientes(), 0u);
}

TEST(Tarea, UnaTareaEsperaElFinDeOtraYRecibeSuError) {
  RelojVirtual reloj;
  std::vector<std::string> orden;
  std::mutex m;
  auto anota = [&](std::string s) {
    // The tasks that call this may run on different threads, so the vector needs the lock.
    std::lock_guard l(m);
    orden.push_back(std::move(s));
  };
  auto primera = Tarea::iniciar([&]() -> Asincrono<void> {
    co_await dormir(5s);
    anota("primera");
  });
  auto segunda = Tarea::iniciar([&, primera]() -> Asincrono<void> {
    co_await primera.esperar();
    anota("segunda");
  });
  // Fails at 1 s, well inside the 5 s advance and before anyone waits for it, so the exception has
  // to be kept until it is asked for.
  auto falla = Tarea::iniciar([]() -> Asincrono<void> {
    co_await dormir(1s);
    throw std::runtime_error("roto");
  });
  reloj.avanzar(5s);
  segunda.esperarBloqueando();
  EXPECT_EQ(orden, (std::vector<std::string>{"primera", "segunda"}));
  EXPECT_THROW(falla.esperarBloqueando(), std::runtime_error);
  // The same stored error comes out a second time, now through co_await: an earlier wait does not
  // use it up.
  EXPECT_THROW(ejecutarYEsperar([falla]() -> Asincrono<void> { co_await falla.esperar(); }), std::runtime_error);
}

TEST(Tarea, EsperarNoSeCortaPorCancelarAlQueEspera) {
  RelojVirtual reloj;
  auto larga = Tarea::iniciar([]() -> Asincrono<void> { co_await dormir(10s); });
  std::atomic<bool> vioElFin{false};
  auto espera = Tarea::iniciar([&, larga]() -> Asincrono<void> {
    co_await larga.esperar();
    vioElFin = larga.terminada();
  });
  reloj.asentar();
  // The cancellation falls on the waiter, not on the task it waits for. If it cut the wait short,
  // larga would still be asleep and vioElFin would be stored as false.
  espera.cancelar();
  reloj.avanzar(10s);
  espera.esperarBloqueando();
  EXPECT_TRUE(vioElFin);
}

TEST(Flujo, EntregaEnOrdenDesdeHilosAjenosYTerminaUnaVez) {
  auto [flujo, continuacion] = Flujo<int>::crear();
  std::atomic<int> terminaciones{0};
  continuacion.alTerminar([&] { ++terminaciones; });

  constexpr int porHilo = 2000;
  std::vector<int> recibidos;
  // The stream moves into the coroutine's lambda, which is mutable because siguiente is called on
  // the captured object. The consumer alone touches recibidos until the blocking wait returns, so
  // no lock is needed.
  auto consumidor = Tarea::iniciar([&, f = std::move(flujo)]() mutable -> Asincrono<void> {
    for (;;) {
      auto v = co_await f.siguiente();
      if (!v) break;
      recibidos.push_back(*v);
    }
    // After the end, the consumer keeps getting the end.
    EXPECT_FALSE((co_await f.siguiente()).has_value());
  });
  // Two plain threads (not the executors') feed it; each one's own order holds.
  std::thread a([c = continuacion] {
    for (int i = 0; i < porHilo; ++i) c.entregar(i);
  });
  std::thread b([c = continuacion] {
    for (int i = 0; i < porHilo; ++i) c.entregar(100000 + i);
  });
  // Both producers must be done before the stream is ended, since a value handed in after the end
  // is refused and the count of 4000 would fall short.
  a.join();
  b.join();
  continuacion.terminar();
  // Ending twice is allowed and the second call has no effect: the end handler's counter must
  // still be 1.
  continuacion.terminar();
  EXPECT_FALSE(continuacion.entregar(7));
  consumidor.esperarBloqueando();

  ASSERT_EQ(recibidos.size(), 2u * porHilo);
  // The two threads interleave freely, so just the order within each is checked. The value tells
  // its producer: 0 to 1999 come from the first thread, 100000 to 101999 from the second.
  int siguienteA = 0, siguienteB = 100000;
  for (int v : recibidos) {
    if (v < 100000) EXPECT_EQ(v, siguienteA++);
    else EXPECT_EQ(v, siguienteB++);
  }
  EXPECT_EQ(terminaciones, 1);
}

TEST(Flujo, TerminarConEntregaElUltimoYNadaDespues) {
  // With the consumer waiting for it, and with it busy elsewhere (queued).
  for (const bool esperando : {true, false}) {
    SCOPED_TRACE(esperando);
    auto [flujo, continuacion] = Flujo<int>::crear();
    std::atomic<int> terminaciones{0};
    continuacion.alTerminar([&] { ++terminaciones; });
    // Handed in before the consumer exists, so 1 waits in the queue and the final 2 must come
    // after it, giving {1, 2}.
    if (!esperando) continuacion.entregar(1);
    std::vector<int> recibidos;
    auto consumidor = Tarea::iniciar([&, f = std::move(flujo)]() mutable -> Asincrono<void> {
      while (auto v = co_await f.siguiente()) recibidos.push_back(*v);
    });
    // Lets the consumer run until it is suspended in siguiente, so that terminarCon has to wake it
    // with the value directly.
    if (esperando) esperarInactividad();
    EXPECT_TRUE(continuacion.terminarCon(2));
    EXPECT_FALSE(continuacion.entregar(3));
    // Once ended, the stream refuses a second final value, so neither 3 nor 4 may show up in
    // recibidos.
    EXPECT_FALSE(continuacion.terminarCon(4));
    consumidor.esperarBloqueando();
    EXPECT_EQ(recibidos, (esperando ? std::vector<int>{2} : std::vector<int>{1, 2}));
    EXPECT_EQ(terminaciones, 1);
  }
}

TEST(Flujo, CancelarAlConsumidorTerminaElFlujo) {
  auto [flujo, continuacion] = Flujo<std::string>::crear();
  std::atomic<int> terminaciones{0};
  continuacion.alTerminar([&] { ++terminaciones; });
  std::atomic<bool> vioFin{false};
  auto consumidor = Tarea::iniciar([&, f = std::move(flujo)]() mutable -> Asincrono<void> {
    auto v = co_await f.siguiente();
    vioFin = !v.has_value();
  });
  esperarInactividad();
  // Cancelling a task suspended in siguiente wakes it with an empty value instead of an error, and
  // ends the stream for its producers too.
  consumidor.cancelar();
  consumidor.esperarBloqueando();
  EXPECT_TRUE(vioFin);
  EXPECT_EQ(terminaciones, 1);
  EXPECT_FALSE(continuacion.entregar("tarde"));
}

TEST(Flujo, SoltarElFlujoLoTermina) {
  auto [flujo, continuacion] = Flujo<int>::crear();
  // A plain bool read right after the inner block: the handler has to have run by the time the
  // moved stream is destroyed there.
  bool terminado = false;
  continuacion.alTerminar([&] { terminado = true; });
  { auto f = std::move(flujo); }
  EXPECT_TRUE(terminado);
  EXPECT_FALSE(continuacion.entregar(1));
}

TEST(ColaSerial, EjecutaDeUnoEnUnoEnOrden) {
  ColaSerial cola("dev.quillomar.veltan.prueba");
  std::atomic<int> dentro{0};
  std::atomic<int> maximo{0};
  std::vector<int> orden;
  for (int i = 0; i < 500; ++i) {
    cola.async([&, i] {
      // Counts the jobs inside at once and raises maximo to the highest count seen. When the
      // exchange fails, m is reloaded with the current value, so the loop stops as soon as another
      // job has stored one at least as high.
      int d = ++dentro;
      int m = maximo.load();
      while (d > m && !maximo.compare_exchange_weak(m, d)) {
      }
      // No lock on purpose: the push is sound just because the queue runs one job at a time.
      orden.push_back(i);
      --dentro;
    });
  }
  // This job queues behind the 500 before it, so when it returns they have all run and orden can
  // be read from here.
  int total = cola.sync([&] { return static_cast<int>(orden.size()); });
  EXPECT_EQ(total, 500);
  EXPECT_EQ(maximo, 1);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(orden[i], i);
  EXPECT_EQ(cola.etiqueta(), "dev.quillomar.veltan.prueba");
}

TEST(ColaSerial, SyncDesdeSiMismaSeRehusaSinBloquearse) {
  ColaSerial a("a"), b("b");
  bool directo = false, encadenado = false;
  a.sync([&] {
    try {
      // Waiting for the queue from a job of that same queue could never finish, so it must throw
      // at once.
      a.sync([] {});
    } catch (const ErrorDeCola&) {
      directo = true;
    }
    b.sync([&] {
      try {
        a.sync([] {});  // a waits for b: this would never return
      } catch (const ErrorDeCola&) {
        encadenado = true;
      }
    });
  });
  EXPECT_TRUE(directo);
  EXPECT_TRUE(encadenado);
  // From a coroutine moved onto the queue, too.
  bool desdeTarea = false;
  ejecutarYEsperar([&]() -> Asincrono<void> {
    // From here the coroutine runs on the queue's executor without any enclosing sync, and the
    // queue must still recognise itself.
    co_await cambiarA(a.ejecutor());
    try {
      a.sync([] {});
    } catch (const ErrorDeCola&) {
      desdeTarea = true;
    }
  });
  EXPECT_TRUE(desdeTarea);
}

TEST(RelojVirtual, DespiertaDurmientesYTemporizadoresEnOrdenDeTiempo) {
  RelojVirtual reloj;
  ColaSerial cola("temporizadores");
  std::mutex m;
  std::vector<std::string> orden;
  auto anota = [&](std::string s) {
    std::lock_guard l(m);
    orden.push_back(std::move(s));
  };
  auto t3 = Tarea::iniciar([&]() -> Asincrono<void> {
    co_await dormir(3s);
    anota("tarea 3");
  });
  cola.despuesDe(2s, [&] { anota("cola 2"); });
  Reloj::programarEn(1s, grupo(), [&] { anota("reloj 1"); });
  auto t5 = Tarea::iniciar([&]() -> Asincrono<void> {
    co_await dormir(5s);
    anota("tarea 5");
  });
  // First tick at 4 s and then every 4 s, so the 9 s advance brings ticks at 4 and 8. It is
  // cancelled before the one due at 12, and the further 10 s add nothing.
  auto tic = cola.temporizador(4s, 4s, [&] { anota("tic"); });
  // The tasks must have registered their sleeps while the clock is still at its start, or their
  // deadlines would be counted from a later moment.
  reloj.asentar();
  reloj.avanzar(9s);
  tic.cancelar();
  reloj.avanzar(10s);
  // Sorted by due time (1, 2, 3, 4, 5, 8 s) and not by the order of registration, across sleeps,
  // queue delays and clock callbacks alike.
  EXPECT_EQ(orden, (std::vector<std::string>{"reloj 1", "cola 2", "tarea 3", "tic", "tarea 5", "tic"}));
}

TEST(RelojVirtual, TrasUnaDetencionLosTicsPerdidosSeFundenEnUno) {
  RelojVirtual reloj;
  ColaSerial cola("tics");
  const auto inicio = reloj.ahora();
  // Integer division: 16,666,666 ns, a little under a sixtieth of a second. The grid sums below
  // depend on that truncation.
  const Duracion intervalo = std::chrono::nanoseconds(1'000'000'000 / 60);
  std::mutex m;
  std::vector<Duracion> tics;
  auto tic = cola.temporizador(intervalo, intervalo, [&] {
    std::lock_guard l(m);
    tics.push_back(Reloj::ahora() - inicio);
  });
  reloj.avanzar(intervalo);
  reloj.saltar(1s);  // the process stalls for a second
  // Advancing by nothing gives the overdue timer its turn without moving the time any further.
  reloj.avanzar(Duracion::zero());
  {
    // The inner scope frees the lock before the next advance, whose tick takes the same mutex and
    // would otherwise hang.
    std::lock_guard l(m);
    EXPECT_EQ(tics, (std::vector<Duracion>{intervalo, intervalo + 1s}));  // one late tick, not 59
  }
  // The schedule goes on at the next point of its own grid.
  reloj.avanzar(intervalo);
  tic.cancelar();
  std::lock_guard l(m);
  // After the stall the clock reads 1,016,666,666 ns. Grid point 61 (1,016,666,626) has passed, so
  // the next is 62 × 16,666,666 = 1,033,333,292, inside the advance that ends at 1,033,333,332.
  // The tick reads its exact due time, not the end of the advance.
  EXPECT_EQ(tics, (std::vector<Duracion>{intervalo, intervalo + 1s, 62 * intervalo}));
}

TEST(RelojVirtual, UnaCadenaDeSuenosTerminaSinEsperaReal) {
  RelojVirtual reloj;
  const auto inicio = reloj.ahora();
  std::vector<Duracion> despertares;
  auto t = Tarea::iniciar([&]() -> Asincrono<void> {
    for (auto d : {2s, 5s, 15s, 30s}) {
      co_await dormir(d);
      despertares.push_back(Reloj::ahora() - inicio);
    }
  });
  const auto real = std::chrono::steady_clock::now();
  // A single advance has to serve sleeps that are registered while it is under way: each one
  // starts when the last ends, at 2, 7, 22 and 52 s.
  reloj.avanzar(52s);
  t.esperarBloqueando();
  // A loose bound on real time: 52 virtual seconds must not cost anything like 52 real ones.
  EXPECT_LT(std::chrono::steady_clock::now() - real, 5s);
  EXPECT_EQ(despertares, (std::vector<Duracion>{2s, 7s, 22s, 52s}));
  EXPECT_EQ(Reloj::ahora() - inicio, 52s);
}

TEST(RelojVirtual, LaFechaAvanzaConElReloj) {
  RelojVirtual reloj;
  auto antes = Reloj::fecha();
  reloj.avanzar(90s);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(Reloj::fecha() - antes), 90s);
}

TEST(HiloPrincipal, AlPrincipalReanudaEnElEjecutorPrincipal) {
  zv::pruebas::HiloPrincipalDePrueba principal;
  std::thread::id antes, enPrincipalId, despues;
  bool marcado = false;
  ejecutarYEsperar([&]() -> Asincrono<void> {
    // The thread ids before and after are compared with the main one but not with each other, as
    // the group may resume a coroutine on another of its threads.
    antes = std::this_thread::get_id();
    co_await alPrincipal();
    enPrincipalId = std::this_thread::get_id();
    marcado = enHiloPrincipal();
    co_await alGrupo();
    despues = std::this_thread::get_id();
  });
  EXPECT_EQ(enPrincipalId, principal.id());
  EXPECT_TRUE(marcado);
  EXPECT_NE(antes, principal.id());
  EXPECT_NE(despues, principal.id());

  int valor = ejecutarYEsperar([&]() -> Asincrono<int> {
    // The callable's result travels back to the awaiting coroutine; 0 would mean it ran off the
    // main thread.
    co_return co_await enPrincipal([&] { return enHiloPrincipal() ? 42 : 0; });
  });
  EXPECT_EQ(valor, 42);
}

TEST(HiloPrincipal, CadaCorridaSirveHastaQueSeLaDetiene) {
  // Stopped while busy, with work still queued: the next run serves it and
  // keeps serving what comes after.
  for (int corrida = 0; corrida < 3; ++corrida) {
    zv::pruebas::HiloPrincipalDePrueba principal;
    // Shared with the posted job, which keeps its own reference and so does not depend on this
    // iteration's locals.
    auto ocupado = std::make_shared<std::atomic<bool>>(true);
    asio::post(hiloPrincipal(), [ocupado] {
      while (*ocupado) std::this_thread::yield();
    });
    asio::post(hiloPrincipal(), [] {});
    std::this_thread::sleep_for(1ms);
    // The stop is asked for while the first job still spins; only then is it let go, so the empty
    // job may be left for a later run.
    detenerHiloPrincipal();
    *ocupado = false;
  }
  zv::pruebas::HiloPrincipalDePrueba principal;
  // Idleness can be reached only if this run has served whatever the stopped runs left queued.
  ASSERT_TRUE(esperarInactividad());
  int valor = ejecutarYEsperar([&]() -> Asincrono<int> {
    co_return co_await enPrincipal([&] { return enHiloPrincipal() ? 7 : 0; });
  });
  EXPECT_EQ(valor, 7);
}

TEST(HiloPrincipal, UnaCorridaDetenidaDesdeDentroNoDetieneLaSiguiente) {
  // The loop ended by what it ran (the application's quit), and its owner
  // goes only then: the next loop still serves.
  {
    zv::pruebas::HiloPrincipalDePrueba principal;
    asio::post(hiloPrincipal(), [] { detenerHiloPrincipal(); });
    principal.esperarFin();
  }
  zv::pruebas::HiloPrincipalDePrueba siguiente;
  auto servido = std::make_shared<std::atomic<bool>>(false);
  asio::post(hiloPrincipal(), [servido] { *servido = true; });
  ASSERT_TRUE(esperarInactividad());
  EXPECT_TRUE(*servido);
}

TEST(HiloPrincipal, UnaDetencionPedidaAntesDeCorrerNoSePierde) {
  detenerHiloPrincipal();
  // If the earlier request were forgotten, this call would run the loop on the test's own thread
  // with nobody left to stop it.
  correrHiloPrincipal();  // returns at once
  EXPECT_FALSE(enHiloPrincipal());
}

// The pool and the timer thread live on while the statics go, and a task
// asleep on the main executor when main returns is resumed from there: the
// main executor must still be whole then. The handler registered before it
// first exists runs after everything made later has been destroyed; under
// AddressSanitizer a freed executor shows as an error.
TEST(HiloPrincipal, SigueEnteroMientrasLasVariablesEstaticasSeVan) {
  // This style runs the test binary afresh for the child, so it does not start as a fork of a
  // process whose threads are already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 is required, so a child killed by the alarm's signal or ended by a crash does not
  // pass.
  EXPECT_EXIT(
      {
        ::alarm(30);  // a hang at exit fails the test instead of stalling it
        std::atexit([] { asio::post(hiloPrincipal(), [] {}); });
        asio::post(hiloPrincipal(), [] {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
