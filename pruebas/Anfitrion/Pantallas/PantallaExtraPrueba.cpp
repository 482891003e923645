/*
 * Checks how PantallaExtra queues requests, obtains its virtual display and swaps captures, on a
 * simulated machine whose clock moves only when a test advances it. Requests go in through pedir
 * with an apply step that notes its start time and argument in a shared list, so the tests can
 * compare exact delays. A request waits 0.3 s, gives way to a newer one and never overlaps a
 * running apply. The display tests then go through keeping, pooling, creating and failing, in that
 * order, each stage starting from the display and pool the one before left behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "Anfitrion/Pantallas/PantallaExtra.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/MaquinaDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using Sim = pl::SimulacionDePantallas;
using Pedida = PantallaExtra::Pedida;

class PantallaExtraPrueba : public pruebas::PruebaDeMaquina {
 protected:
  // The pool is static and outlives the fixture, so displays left in it would otherwise reach the
  // next test.
  ~PantallaExtraPrueba() override { PantallaVirtual::libres().clear(); }

  struct Aplicacion {
    pl::Instante inicio;
    std::optional<Pedida> pedida;
  };

  // An apply step that takes `dura` and notes when it began, with what.
  PantallaExtra::Aplicar aplicar(pl::Duracion dura = 0ms) {
    // The lambda takes copies of the shared pointers and not `this`, so a step that is still
    // pending keeps the list and its mutex alive by itself.
    auto nota = aplicaciones;
    auto candado = candadoDeAplicaciones;
    return [nota, candado, dura](std::shared_ptr<PantallaExtra>, std::optional<Pedida> p) -> pl::Asincrono<void> {
      {
        // This lock ends with its block, before the sleep below: held across the co_await it would
        // block aplicadas() for the whole of `dura`.
        std::lock_guard b(*candado);
        nota->push_back({pl::Reloj::ahora(), p});
      }
      // Captures belong to the lambda object, not to the coroutine frame; none of them is read
      // after this suspension.
      if (dura > 0ms) co_await pl::dormir(dura);
    };
  }
  // Returns a copy made under the lock, so a test can examine it while later steps still append.
  std::vector<Aplicacion> aplicadas() {
    std::lock_guard b(*candadoDeAplicaciones);
    return *aplicaciones;
  }
  // The object's own mutex is taken here because pedir is called with it held; the throwing test
  // does the same.
  void pedir(const std::shared_ptr<PantallaExtra>& x, std::optional<Pedida> p, pl::Duracion dura = 0ms) {
    std::lock_guard b(x->candado);
    x->pedir(p, aplicar(dura));
  }
  // The task's waits pass only as the clock advances, so `espera` has to cover them all before the
  // result is read, including the wait for a display that never comes online.
  auto asegurar(const std::shared_ptr<PantallaExtra>& x, pl::Tamano pixeles, pl::Duracion espera = 6s) {
    auto d = pruebas::lanzar([x, pixeles] { return x->asegurarVirtual(pixeles, 1, 60, 100); });
    reloj.avanzar(espera);
    return d.valor();
  }
  int lineasQueEmpiezan(const std::string& prefijo) const {
    int n = 0;
    for (const auto& t : registro.textos()) n += t.starts_with(prefijo);
    return n;
  }

  std::shared_ptr<PantallaExtra> extra = PantallaExtra::crear(1, ConexionWebRTC::fabricaDelAnfitrion());
  std::shared_ptr<std::vector<Aplicacion>> aplicaciones = std::make_shared<std::vector<Aplicacion>>();
  std::shared_ptr<std::mutex> candadoDeAplicaciones = std::make_shared<std::mutex>();
  pl::SumideroDeRegistro registro;
};

TEST_F(PantallaExtraPrueba, UnaRafagaDePedidosSeAplicaUnaVezConElUltimo) {
  const auto inicio = reloj.ahora();
  for (int i = 1; i <= 5; ++i) {
    pedir(extra, Pedida{{100.0 * i, 100}, 1, 30});
    reloj.avanzar(50ms);
  }
  // The fifth request went in at 200 ms and the loop ends at 250 ms, so this stops at 499 ms, 1 ms
  // before that request is due.
  reloj.avanzar(249ms);
  EXPECT_TRUE(aplicadas().empty());
  reloj.avanzar(1s);
  auto a = aplicadas();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].pedida, (Pedida{{500, 100}, 1, 30}));
  // 0.3 s after the fifth: the four it replaced did not wait their turn.
  EXPECT_EQ(a[0].inicio - inicio, 500ms);
  // Counts requests made, not applied: five here for a single application.
  EXPECT_EQ(extra->peticiones, 5);
}

TEST_F(PantallaExtraPrueba, LasAplicacionesNoSeSolapanYVanEnOrden) {
  const auto inicio = reloj.ahora();
  pedir(extra, Pedida{{640, 480}, 1, 30}, 2s);
  reloj.avanzar(1s);
  // Asked at 1 s, while the first apply runs from 0.3 s to 2.3 s. Its delay counts from the end of
  // that run, giving 2.6 s and not 1.3 s.
  pedir(extra, std::nullopt, 2s);  // no picture: still applied, with nothing
  reloj.avanzar(10s);
  auto a = aplicadas();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].inicio - inicio, 300ms);
  EXPECT_EQ(a[1].inicio - inicio, 2600ms);  // 0.3 s after the first returned
  EXPECT_EQ(a[1].pedida, std::nullopt);
}

TEST_F(PantallaExtraPrueba, UnaAplicacionQueLanzaNoDetieneLosPedidosSiguientes) {
  const std::vector<std::pair<std::string, std::function<void()>>> casos = {
      {"sin memoria para la pantalla", [] { throw std::runtime_error("sin memoria para la pantalla"); }},
      {"fallo desconocido", [] { throw 7; }},
  };
  for (const auto& [texto, lanzar] : casos) {
    SCOPED_TRACE(texto);
    aplicaciones->clear();
    // A new object for each case, so a queue broken by one exception cannot affect the other. The
    // log is not emptied between cases; the differing texts keep each count at 1.
    auto x = PantallaExtra::crear(2, ConexionWebRTC::fabricaDelAnfitrion());
    {
      std::lock_guard b(x->candado);
      x->pedir(Pedida{{320, 200}, 1, 30},
               [lanzar](std::shared_ptr<PantallaExtra>, std::optional<Pedida>) -> pl::Asincrono<void> {
                 lanzar();
                 // Makes the lambda a coroutine, so the exception arises inside the awaited task
                 // and not in a plain call.
                 co_return;
               });
    }
    reloj.avanzar(1s);
    pedir(x, Pedida{{640, 480}, 1, 30});
    reloj.avanzar(1s);
    pedir(x, Pedida{{800, 600}, 1, 30});
    reloj.avanzar(1s);
    const auto a = aplicadas();
    // Two, not three: the step that throws never writes to the list.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].pedida, (Pedida{{640, 480}, 1, 30}));
    EXPECT_EQ(a[1].pedida, (Pedida{{800, 600}, 1, 30}));
    EXPECT_EQ(lineasQueEmpiezan("No se pudo aplicar el pedido de la pantalla extra 2: " + texto), 1);
  }
}

TEST_F(PantallaExtraPrueba, SoltadaLaPantallaLaTareaPendienteNoHaceNada) {
  pedir(extra, Pedida{{640, 480}, 1, 30});
  std::weak_ptr<PantallaExtra> debil = extra;
  extra.reset();
  // Expires at once although the 0.3 s wait is still running, which proves that the pending task
  // holds no owning reference.
  EXPECT_TRUE(debil.expired());
  reloj.avanzar(1s);
  EXPECT_TRUE(aplicadas().empty());
}

TEST_F(PantallaExtraPrueba, LaPantallaVirtualSeConservaSeTomaDeLaReservaOSeCrea) {
  // New: created, online, placed to the right.
  auto r = asegurar(extra, {1920, 1080});
  ASSERT_TRUE(r);
  const auto primera = r->first;
  EXPECT_EQ(r->second, 60);
  EXPECT_EQ(extra->pantallaVirtual->id(), primera);
  EXPECT_EQ(lineasQueEmpiezan("Pantalla virtual " + std::to_string(primera) + " a la derecha"), 1);

  // The same size: the same display, not placed again.
  r = asegurar(extra, {1920, 1080});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, primera);
  EXPECT_EQ(lineasQueEmpiezan("Pantalla virtual " + std::to_string(primera) + " a la derecha"), 1);

  // Too small for the new size: dropped, and a large enough one comes from
  // the pool.
  auto reservada = PantallaVirtual::crear(1, 60, 100, {5120, 2880});
  // Read before the move below, which leaves `reservada` null.
  const auto idReservada = reservada->id();
  // The 800 by 600 display comes first but cannot hold 5000 by 2800, so it is passed over and
  // stays as the one left in the pool.
  PantallaVirtual::libres() = {PantallaVirtual::crear(1, 60, 100, {800, 600}), std::move(reservada)};
  r = asegurar(extra, {5000, 2800});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, idReservada);
  EXPECT_FALSE(Sim::existe(primera));
  EXPECT_EQ(PantallaVirtual::libres().size(), 1u);
  EXPECT_EQ(lineasQueEmpiezan("Pantalla virtual " + std::to_string(idReservada) + " a la derecha"), 0);
  EXPECT_EQ(extra->pantallaVirtual->pixeles(), (pl::Tamano{5000, 2800}));

  // A pooled display that refuses the mode: a new one, though another in
  // the pool would fit.
  extra->pantallaVirtual.reset();
  auto rehusa = PantallaVirtual::crear(1, 60, 100, {5120, 2880});
  auto otra = PantallaVirtual::crear(1, 60, 100, {5120, 2880});
  const auto idRehusa = rehusa->id(), idOtra = otra->id();
  PantallaVirtual::libres() = {std::move(rehusa), std::move(otra)};
  // Set once both pooled displays exist, so the failure falls on the attempt to reuse the first
  // and not on building them.
  Sim::fallar(pl::PasoDePantallas::aplicarAjustes);
  r = asegurar(extra, {4000, 2000});
  ASSERT_TRUE(r);
  EXPECT_NE(r->first, idRehusa);
  EXPECT_NE(r->first, idOtra);
  EXPECT_FALSE(Sim::existe(idRehusa));
  ASSERT_EQ(PantallaVirtual::libres().size(), 1u);
  EXPECT_EQ(PantallaVirtual::libres()[0]->id(), idOtra);
  // The new one is to the right of every other active display.
  double derecha = 0;
  std::vector<pl::IdDePantalla> ids(32);
  std::uint32_t n = 0;
  pl::Pantallas::activas(32, ids.data(), &n);
  for (std::uint32_t i = 0; i < n; ++i)
    if (ids[i] != r->first) derecha = std::max(derecha, pl::Pantallas::limites(ids[i]).maxX());
  EXPECT_EQ(pl::Pantallas::limites(r->first).x, derecha);

  // One that never comes online: nothing, and no display held.
  pl::RetardosDePantallas nunca;
  nunca.virtualEnLinea.reset();
  Sim::fijarRetardos(nunca);
  PantallaVirtual::libres().clear();
  // Larger than the 4000 by 2000 display still held, which therefore cannot serve; it is let go
  // even though no replacement arrives.
  EXPECT_FALSE(asegurar(extra, {7000, 3000}));
  EXPECT_FALSE(extra->pantallaVirtual);
}

TEST_F(PantallaExtraPrueba, PonerCapturaDetieneLaAnteriorYLasPistasTienenSuNombre) {
  // Nothing on an idle screen: done at once.
  auto nada = pruebas::lanzar([this] { return extra->ponerCaptura(nullptr); });
  reloj.asentar();
  EXPECT_TRUE(nada.terminado());

  // Gives back a capture that is already started, so its stream is running before ponerCaptura
  // receives it.
  auto hacer = [this] {
    auto d = pruebas::lanzar([]() -> pl::Asincrono<std::shared_ptr<CapturaDePantalla>> {
      auto c = co_await CapturaDePantalla::crear({}, pl::Tamano{640, 480}, nullptr, nullptr);
      co_await c->iniciar();
      co_return c;
    });
    reloj.asentar();
    return d.valor();
  };
  auto primera = hacer();
  // Taken before the second capture is made, since back() would then give that one's stream.
  auto flujoPrimera = pl::SimulacionDeCaptura::flujos().back();
  auto d = pruebas::lanzar([&] { return extra->ponerCaptura(primera); });
  reloj.asentar();
  d.valor();
  EXPECT_TRUE(flujoPrimera->corriendo());
  auto segunda = hacer();
  d = pruebas::lanzar([&] { return extra->ponerCaptura(segunda); });
  reloj.asentar();
  d.valor();
  EXPECT_FALSE(flujoPrimera->corriendo());
  EXPECT_EQ(extra->captura, segunda);
  // A stop that fails is dropped.
  pl::SimulacionDeCaptura::fallar(pl::PasoDeCaptura::detener);
  d = pruebas::lanzar([&] { return extra->ponerCaptura(nullptr); });
  reloj.asentar();
  EXPECT_FALSE(d.error());
  EXPECT_FALSE(extra->captura);

  const auto& fabrica = ConexionWebRTC::fabricaDelAnfitrion();
  std::vector<std::string> ids;
  // The track name carries the number plus one, and 255 must give 256: the sum may not wrap around
  // in eight bits.
  for (std::uint8_t i : {1, 2, 3, 255}) ids.push_back(PantallaExtra::crear(i, fabrica)->pista->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"pantalla-2", "pantalla-3", "pantalla-4", "pantalla-256"}));
  EXPECT_TRUE(extra->fuente->is_screencast());
  EXPECT_EQ(extra->capturador->delegado(), extra->fuente);
}

}  // namespace
}  // namespace zv
