/*
 * Tests screen capture from start to stop against a simulated machine: what can be shared, when
 * frames come, what they show, and how streams fail or end. A fixture adds a small display and
 * owns one recording client, which serves the streams as both output and delegate. Changes to the
 * display, the windows or the sound reach the client on its serial queues, and the tests read them
 * back through copies taken under a mutex. Time is the fixture's clock, so a test makes a change,
 * settles or advances the clock, and only then looks at what arrived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/Captura/ContenidoCompartible.h"
#include "Plataforma/Captura/FlujoDeCaptura.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Captura/SonidoDelSistema.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Servicios/Permisos.h"
#include "comun/MaquinaDePrueba.h"

namespace zv::plataforma {
namespace {

using namespace std::chrono_literals;

// Packed as alpha, red, green, blue from the high byte down, which is how pixel() reads a bgra
// pixel on a little-endian machine. The l10r format packs its channels differently, so these
// values can't be compared with its pixels.
constexpr std::uint32_t rojo = 0xFFFF0000u, verde = 0xFF00FF00u, azul = 0xFF0000FFu;

// Both sides of a stream, recording what arrives and on which queue.
class Cliente : public SalidaDelFlujo, public DelegadoDelFlujo {
 public:
  struct Llegada {
    TipoDeSalida tipo;
    std::shared_ptr<const MuestraDeCaptura> muestra;
    bool enSuCola;
  };
  // One queue for each kind of output, so that flujo() can tell whether a sample came in on the
  // queue registered for its kind.
  ColaSerial colaDePantalla{"pantalla"};
  ColaSerial colaDeSonido{"sonido"};

  // The queue check has to happen here, inside the callback, because it asks about the thread that
  // is running now. The two queues can call in at once, so the list is touched only under the
  // mutex.
  void flujo(FlujoDeCaptura&, const std::shared_ptr<const MuestraDeCaptura>& m, TipoDeSalida t) override {
    const bool enSuCola = t == TipoDeSalida::pantalla ? colaDePantalla.enEstaCola() : colaDeSonido.enEstaCola();
    std::lock_guard bloqueo(candado_);
    llegadas_.push_back({t, retener_ ? m : soltar(m), enSuCola});
  }
  void flujoDetenido(FlujoDeCaptura&, const ErrorDeScreenCaptureKit& e) override {
    std::lock_guard bloqueo(candado_);
    paradas_.push_back(e.codigo());
  }

  // Returns a copy, so a test can walk it while the queues go on adding. The copy shares the
  // samples, so keeping it also keeps their buffers in use, even after vaciar().
  std::vector<Llegada> llegadas() {
    std::lock_guard bloqueo(candado_);
    return llegadas_;
  }
  // Complete frames with an image.
  std::vector<std::shared_ptr<const MuestraDeCaptura>> cuadros() {
    // The mutex isn't taken here: llegadas() takes it, and locking a std::mutex twice on one
    // thread is undefined. Sound and idle samples have no image and are filtered out.
    std::vector<std::shared_ptr<const MuestraDeCaptura>> r;
    for (const auto& l : llegadas())
      if (l.tipo == TipoDeSalida::pantalla && l.muestra->imagen()) r.push_back(l.muestra);
    return r;
  }
  std::vector<int> paradas() {
    std::lock_guard bloqueo(candado_);
    return paradas_;
  }
  // Drops the client's references to the samples, which is what frees their buffers for the
  // stream. The stop codes in paradas_ stay.
  void vaciar() {
    std::lock_guard bloqueo(candado_);
    llegadas_.clear();
  }
  // Whether frames are held (their buffers stay in use) or let go at once.
  void retenerCuadros(bool si) {
    std::lock_guard bloqueo(candado_);
    retener_ = si;
  }

 private:
  // A copy without the image's buffer: what arrived, but nothing held.
  static std::shared_ptr<const MuestraDeCaptura> soltar(const std::shared_ptr<const MuestraDeCaptura>& m) {
    // Sound and idle samples hold no image buffer, so they pass through as they are.
    if (!m->imagen()) return m;
    auto adjuntos = m->adjuntos() ? std::optional<ListaDeAdjuntos>(*m->adjuntos()) : std::nullopt;
    auto vacia = BuferDePixeles::crear(m->imagen()->ancho(), m->imagen()->alto(), formatoDePixel::v420);
    return MuestraDeCaptura::deImagen(std::move(vacia), std::move(adjuntos), m->presentacion());
  }
  std::mutex candado_;
  std::vector<Llegada> llegadas_;
  std::vector<int> paradas_;
  bool retener_ = true;
};

// Needs a sample with at least one attachment and checks nothing, so a sample built without
// attachments must not come here. The reference is into the sample, which has to outlive it.
const DiccionarioDeAdjuntos& info(const MuestraDeCaptura& m) { return *m.adjuntos()->front().diccionario(); }

std::int64_t estado(const MuestraDeCaptura& m) { return *info(m).at(infoDeCuadro::estado).entero(); }

std::vector<Rectangulo> zonas(const MuestraDeCaptura& m) {
  std::vector<Rectangulo> r;
  for (const auto& v : *info(m).at(infoDeCuadro::zonasCambiadas).lista()) r.push_back(*rectanguloDeDiccionario(v));
  return r;
}

// Steps by bytesPorFila, since rows may be padded beyond the width, and then by four bytes for
// each x. It only suits formats with 32 bits per pixel, here bgra and l10r, and x and y aren't
// checked.
std::uint32_t pixel(const BuferDePixeles& b, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(b.direccion() + std::size_t(y) * b.bytesPorFila())[x];
}

// Blocks until the query is done and lets its error out as an exception. Each call is a query of
// its own and so uses up one turn of any fault set for a number of queries.
ContenidoCompartible contenido() {
  return ejecutarYEsperar(
      []() -> Asincrono<ContenidoCompartible> { co_return co_await ContenidoCompartible::obtener(false, true); });
}

// Looks the ids up in a fresh query, so a window must be registered before it can be excluded. An
// id that isn't listed is skipped without an error, and an unknown display leaves f.pantalla at
// its default.
FiltroDeContenido filtroDe(IdDePantalla id, std::vector<IdDeVentana> excluir = {}) {
  const auto c = contenido();
  FiltroDeContenido f;
  for (const auto& p : c.pantallas)
    if (p.id == id) f.pantalla = p;
  for (const auto& v : c.ventanas)
    if (std::find(excluir.begin(), excluir.end(), v.id) != excluir.end()) f.excluidas.push_back(v);
  return f;
}

// The coroutine refers to the parameter, which stays alive because this function blocks until the
// task ends. An error is kept by the task and thrown again on the test's own thread, where
// EXPECT_THROW can see it.
void esperar(Asincrono<void> a) {
  auto d = pruebas::lanzar([&a]() -> Asincrono<void> { co_await std::move(a); });
  d.tarea.esperarBloqueando();
  if (d.error()) std::rethrow_exception(d.error());
}

// A small display of its own (800×600 at scale 1) keeps these tests light.
class CapturaPrueba : public pruebas::PruebaDeMaquina {
 protected:
  // The new display lands to the right of the built-in one, which is 1512 points wide. Windows use
  // global points, so the tests write 1512 + x for them, while painting uses the display's own
  // coordinates.
  CapturaPrueba() {
    DescripcionDePantalla d;
    d.modo = {800, 600, 800, 600, 60};
    pantalla = SimulacionDePantallas::agregar(d);
  }

  // The client becomes the delegate and the screen output, but the stream is not started, and a
  // test that wants sound adds that output itself.
  std::shared_ptr<FlujoDeCaptura> flujo(ConfiguracionDelFlujo c, std::vector<IdDeVentana> excluir = {}) {
    auto f = FlujoDeCaptura::crear(filtroDe(pantalla, std::move(excluir)), std::move(c), cliente);
    f->agregarSalida(cliente, TipoDeSalida::pantalla, cliente->colaDePantalla);
    return f;
  }
  static ConfiguracionDelFlujo configuracion(int ancho, int alto, int cuadrosPorSegundo = 30) {
    ConfiguracionDelFlujo c;
    c.ancho = ancho;
    c.alto = alto;
    // At 30 frames per second this is 1/30 s, about 33.3 ms: the tests advance 40 or 50 ms when
    // they want the next frame to be due.
    c.intervaloMinimo = TiempoCM::crear(1, cuadrosPorSegundo);
    c.profundidadDeCola = 5;
    return c;
  }

  IdDePantalla pantalla;
  // The owning reference to the client. Streams don't keep it alive, which a test below checks by
  // resetting it.
  std::shared_ptr<Cliente> cliente = std::make_shared<Cliente>();
};

TEST_F(CapturaPrueba, ElContenidoCompartibleListaLasPantallasActivasYLasVentanas) {
  VentanaEnPantalla v;
  v.marco = {10, 20, 300, 200};
  v.titulo = "Notas";
  const auto id = RegistroDeVentanas::agregar(v);
  auto c = contenido();
  ASSERT_EQ(c.pantallas.size(), 2u);
  EXPECT_EQ(c.pantallas[0], (PantallaCompartible{SimulacionDePantallas::integrada, 1512, 982, {0, 0, 1512, 982}}));
  EXPECT_EQ(c.pantallas[1], (PantallaCompartible{pantalla, 800, 600, {1512, 0, 800, 600}}));
  ASSERT_EQ(c.ventanas.size(), 1u);
  EXPECT_EQ(c.ventanas[0].id, id);
  EXPECT_EQ(c.ventanas[0].titulo, "Notas");
  EXPECT_FLOAT_EQ(ContenidoCompartible::info(filtroDe(SimulacionDePantallas::integrada)).escalaDePuntoAPixel, 2.0f);
  EXPECT_FLOAT_EQ(ContenidoCompartible::info(filtroDe(pantalla)).escalaDePuntoAPixel, 1.0f);

  // A display left out of two queries, and one whose frame is off for one.
  SimulacionDeCaptura::ocultarPantalla(pantalla, 2);
  // Counts for one query only and moves the frame by 0 across and 1 down, hence the y of 1
  // expected next.
  SimulacionDeCaptura::desplazarMarco(SimulacionDePantallas::integrada, 1, 0, 1);
  c = contenido();
  ASSERT_EQ(c.pantallas.size(), 1u);
  EXPECT_EQ(c.pantallas[0].marco, (Rectangulo{0, 1, 1512, 982}));
  // The second and last query without the display; the next one sees both again.
  EXPECT_EQ(contenido().pantallas.size(), 1u);
  EXPECT_EQ(contenido().pantallas.size(), 2u);

  // Gives 0 when the query succeeds, so comparing with 0 checks that there was no error.
  auto codigoDelError = [] {
    try {
      contenido();
    } catch (const ErrorDeScreenCaptureKit& e) {
      return e.codigo();
    }
    return 0;
  };
  Permisos::fijarGrabacionDePantalla(false);
  EXPECT_EQ(codigoDelError(), errorDeCaptura::usuarioRechazo);
  // Permission has to be back before the next step, so that the error seen there can only be the
  // forced one. That one is spent after a single query, as the final 0 shows.
  Permisos::fijarGrabacionDePantalla(true);
  SimulacionDeCaptura::fallar(PasoDeCaptura::contenido);
  EXPECT_EQ(codigoDelError(), errorDeCaptura::sinListaDePantallas);
  EXPECT_EQ(codigoDelError(), 0);
}

TEST_F(CapturaPrueba, LosCuadrosMuestranLaPantallaEscaladaConSusVentanasYSusCambios) {
  ContenidoDePantallas::pintar(pantalla, {200, 100, 100, 100}, rojo);
  VentanaEnPantalla v;
  v.marco = {1512 + 600, 400, 100, 100};  // global points
  v.color = azul;
  const auto ventana = RegistroDeVentanas::agregar(v);
  auto f = flujo(configuracion(400, 300));
  esperar(f->iniciar());
  // The frame is delivered through the client's queue, so the pending work must run before the
  // test reads anything.
  reloj.asentar();

  auto cuadros = cliente->cuadros();
  ASSERT_EQ(cuadros.size(), 1u);
  const auto& primero = *cuadros[0];
  EXPECT_EQ(estado(primero), 0);
  EXPECT_EQ(zonas(primero), (std::vector<Rectangulo>{{0, 0, 400, 300}}));
  EXPECT_EQ(primero.imagen()->ancho(), 400);
  EXPECT_EQ(pixel(*primero.imagen(), 125, 75), rojo);  // (200..300, 100..200) halved
  // The window is at (600, 400) on the display, so it fills 300 to 350 by 200 to 250 in the halved
  // frame, and this is its middle. The next check is 5 pixels left of the red square's edge at
  // 100.
  EXPECT_EQ(pixel(*primero.imagen(), 325, 225), azul);
  EXPECT_NE(pixel(*primero.imagen(), 95, 75), rojo);

  // A change shows in the next frame, with its area in the frame's pixels.
  reloj.avanzar(50ms);
  // The 50 ms just passed are more than the interval, so the next change can go out on settling
  // alone, without moving the clock.
  cliente->vaciar();
  ContenidoDePantallas::pintar(pantalla, {40, 40, 20, 10}, verde);
  reloj.asentar();
  cuadros = cliente->cuadros();
  ASSERT_EQ(cuadros.size(), 1u);
  // Halved, whole pixels, and widened by what the scaling filter reads.
  EXPECT_EQ(zonas(*cuadros[0]), (std::vector<Rectangulo>{{18, 18, 14, 9}}));
  // {40, 40, 20, 10} halves to {20, 20, 10, 5}; two more pixels on each side give the {18, 18, 14,
  // 9} above. This point is inside the painted part, not the margin.
  EXPECT_EQ(pixel(*cuadros[0]->imagen(), 25, 22), verde);

  // A window that moves changes where it was and where it is.
  reloj.avanzar(50ms);
  cliente->vaciar();
  RegistroDeVentanas::mover(ventana, {1512 + 0, 0, 100, 100});
  reloj.asentar();
  cuadros = cliente->cuadros();
  ASSERT_EQ(cuadros.size(), 1u);
  // The old place halves to {300, 200, 50, 50} and grows by two on every side. The new one starts
  // at the corner, so it can only grow right and down, to 52 by 52.
  EXPECT_EQ(zonas(*cuadros[0]), (std::vector<Rectangulo>{{298, 198, 54, 54}, {0, 0, 52, 52}}));
  EXPECT_EQ(pixel(*cuadros[0]->imagen(), 10, 10), azul);
  EXPECT_NE(pixel(*cuadros[0]->imagen(), 325, 225), azul);

  // An excluded window is left out of the picture.
  reloj.avanzar(50ms);
  cliente->vaciar();
  // The window is still registered, which filtroDe() needs in order to find it, and nothing is
  // painted: the new filter alone must bring a frame.
  esperar(f->actualizarFiltro(filtroDe(pantalla, {ventana})));
  reloj.asentar();
  cuadros = cliente->cuadros();
  ASSERT_EQ(cuadros.size(), 1u);
  EXPECT_NE(pixel(*cuadros[0]->imagen(), 10, 10), azul);
  EXPECT_EQ(f->actualizacionesDeFiltro(), 1);
  esperar(f->detener());
}

TEST_F(CapturaPrueba, CuadrosComoMuchoUnoPorIntervaloYUnoInactivoCuandoLaPantallaSeQueda) {
  auto f = flujo(configuracion(400, 300, 30));
  esperar(f->iniciar());
  reloj.asentar();
  ASSERT_EQ(cliente->cuadros().size(), 1u);
  // Both changes fall inside the interval opened by the first frame, so they must wait and come
  // out together.
  ContenidoDePantallas::pintar(pantalla, {0, 0, 10, 10}, rojo);
  ContenidoDePantallas::pintar(pantalla, {100, 100, 10, 10}, rojo);
  reloj.asentar();
  EXPECT_EQ(cliente->cuadros().size(), 1u);  // it waits for the interval
  // 33 ms is just short of the 33.3 ms interval; the extra millisecond further on crosses it.
  reloj.avanzar(33ms);
  EXPECT_EQ(cliente->cuadros().size(), 1u);
  reloj.avanzar(1ms);
  auto cuadros = cliente->cuadros();
  ASSERT_EQ(cuadros.size(), 2u);
  EXPECT_EQ(zonas(*cuadros[1]).size(), 2u);  // both changes in one frame

  // Still: one idle frame an interval later, then nothing.
  reloj.avanzar(10s);
  const auto llegadas = cliente->llegadas();
  ASSERT_EQ(llegadas.size(), 3u);
  // The idle sample has no image, so cuadros() would hide it; that is why this part reads
  // llegadas().
  EXPECT_FALSE(llegadas[2].muestra->imagen());
  EXPECT_EQ(estado(*llegadas[2].muestra), static_cast<std::int64_t>(EstadoDeCuadro::inactivo));
  for (const auto& l : llegadas) EXPECT_TRUE(l.enSuCola);
  esperar(f->detener());
}

TEST_F(CapturaPrueba, ConTodosLosBuferesRetenidosElCuadroEsperaSinPerderElCambio) {
  auto c = configuracion(400, 300);
  // The client keeps its frames by default, so two of them use up every buffer.
  c.profundidadDeCola = 2;
  auto f = flujo(c);
  esperar(f->iniciar());
  // The first whole frame must be out before the first change, or it takes
  // that change with it.
  reloj.asentar();
  ASSERT_EQ(cliente->cuadros().size(), 1u);
  // The change at i = 0 takes the second buffer. Those at i = 1, 2 and 3 find none free and pile
  // up, though 40 ms is enough for a frame each time.
  for (int i = 0; i < 4; ++i) {
    ContenidoDePantallas::pintar(pantalla, {double(i) * 100, 0, 10, 10}, rojo);
    reloj.avanzar(40ms);
  }
  EXPECT_EQ(cliente->cuadros().size(), 2u);
  EXPECT_GT(f->cuadrosEnEspera(), 0);
  // The client lets its frames go: the waiting change comes out whole.
  cliente->retenerCuadros(false);
  // Turning retention off affects only frames still to come. Clearing the list is what lets go of
  // the two already held.
  cliente->vaciar();
  reloj.avanzar(40ms);
  auto cuadros = cliente->cuadros();
  ASSERT_EQ(cuadros.size(), 1u);
  EXPECT_EQ(zonas(*cuadros[0]).size(), 3u);  // the three changes made while it waited
  esperar(f->detener());
}

// Frames are redrawn only where their buffer is behind; whatever buffer
// comes round, it must look like a frame drawn whole.
TEST_F(CapturaPrueba, CadaCuadroEsComoUnoDibujadoEntero) {
  struct Caso {
    std::uint32_t formato;
    int ancho, alto;
  };
  // 0.625 of the display (no whole ratio) in both formats, and 'l10r' at
  // the display's own size, converted straight from its picture.
  for (const auto [formato, ancho, alto] : {Caso{formatoDePixel::bgra, 500, 375}, Caso{formatoDePixel::l10r, 500, 375},
                                            Caso{formatoDePixel::l10r, 800, 600}}) {
    auto c = configuracion(ancho, alto);
    c.formatoDePixel = formato;
    auto f = flujo(c);
    esperar(f->iniciar());
    VentanaEnPantalla v;
    // At 0.625 the window's edges fall between pixels (77 points become 48.125), which is where a
    // partial redraw could differ from a whole one.
    v.marco = {1512 + 10, 10, 77, 33};
    v.color = azul;
    const auto ventana = RegistroDeVentanas::agregar(v);
    // And one drawn from a picture of its own, of another size.
    auto dibujo = BuferDePixeles::crear(20, 10, formatoDePixel::bgra);
    // Red grows with x up to 228 and blue with y up to 225, so both fit in a byte and every pixel
    // is different: a shifted or badly scaled picture can't go unnoticed.
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x)
        reinterpret_cast<std::uint32_t*>(dibujo->direccion() + std::size_t(y) * dibujo->bytesPorFila())[x] =
            0xFF000000u | std::uint32_t(x * 12) << 16 | std::uint32_t(y * 25);
    VentanaEnPantalla w;
    w.marco = {1512 + 300, 200, 61, 45};
    w.pixeles = dibujo;
    const auto conDibujo = RegistroDeVentanas::agregar(w);
    reloj.avanzar(40ms);
    ComposicionDePantalla referencia;
    std::deque<std::shared_ptr<const MuestraDeCaptura>> retenidos;  // the client holds two frames
    // A fixed seed for each format, so a failure at a given frame can be repeated.
    unsigned semilla = 7;
    auto azar = [&semilla](int n) {
      // Unsigned arithmetic wraps, as this generator needs. The lowest bits of such a sequence
      // repeat quickly, so they are shifted out before the result is reduced to 0..n-1.
      semilla = semilla * 1103515245u + 12345u;
      return static_cast<int>((semilla >> 8) % static_cast<unsigned>(n));
    };
    for (int i = 0; i < 30; ++i) {
      cliente->vaciar();
      // The windows move at different rhythms, and at i = 24 both move in the same frame. The
      // ranges keep them wholly on the display: at most 699 + 77 across and 549 + 33 down.
      if (i % 5 == 4) RegistroDeVentanas::mover(ventana, {1512.0 + azar(700), double(azar(550)), 77, 33});
      if (i % 7 == 3) RegistroDeVentanas::mover(conDibujo, {1512.0 + azar(700), double(azar(550)), 61, 45});
      // Sides run from 1 to 40, so the area is never empty, but it may hang over the edge: 789 +
      // 40 is past 800.
      ContenidoDePantallas::pintar(pantalla,
                                   {double(azar(790)), double(azar(590)), double(1 + azar(40)), double(1 + azar(40))},
                                   0xFF000000u | static_cast<std::uint32_t>(azar(1 << 24)));
      reloj.avanzar(40ms);
      auto cuadros = cliente->cuadros();
      ASSERT_FALSE(cuadros.empty()) << i;
      retenidos.push_back(cuadros.back());
      if (retenidos.size() > 2) retenidos.pop_front();
      const auto& recibido = *cuadros.back()->imagen();
      // A new buffer each time holds no earlier frame, so the reference can't share a stale area
      // with the one received.
      auto entero = BuferDePixeles::crear(ancho, alto, formato);
      auto lectura = ContenidoDePantallas::leer(pantalla);
      ASSERT_TRUE(referencia.componer(*lectura, RegistroDeVentanas::ventanas(), {}, std::nullopt, entero));
      // Counts the differences and asserts once, instead of making up to 480,000 assertions for a
      // frame. The match must be exact.
      int distintos = 0;
      for (int y = 0; y < alto; ++y)
        for (int x = 0; x < ancho; ++x) distintos += pixel(recibido, x, y) != pixel(*entero, x, y);
      ASSERT_EQ(distintos, 0) << "cuadro " << i;
    }
    // The next format registers its own windows, so these have to go or they would still be in its
    // picture.
    RegistroDeVentanas::quitar(ventana);
    RegistroDeVentanas::quitar(conDibujo);
    esperar(f->detener());
    cliente->vaciar();
  }
}

TEST_F(CapturaPrueba, TrasActualizarLaConfiguracionLleganDosCuadrosDelTamanoViejo) {
  auto f = flujo(configuracion(400, 300));
  esperar(f->iniciar());
  ContenidoDePantallas::pintar(pantalla, {0, 0, 10, 10}, rojo);
  reloj.avanzar(50ms);
  cliente->vaciar();
  auto nueva = configuracion(800, 600);
  nueva.formatoDePixel = formatoDePixel::l10r;
  esperar(f->actualizarConfiguracion(nueva));
  // The stream reports the new configuration at once, although two frames of the old size are
  // still to come.
  EXPECT_EQ(f->configuracion(), nueva);
  // Time for about six intervals. Nothing is painted after the update, so the three frames come
  // from the update itself.
  reloj.avanzar(200ms);
  auto cuadros = cliente->cuadros();
  ASSERT_EQ(cuadros.size(), 3u);
  EXPECT_EQ(cuadros[0]->imagen()->ancho(), 400);
  EXPECT_EQ(cuadros[1]->imagen()->ancho(), 400);
  EXPECT_EQ(cuadros[2]->imagen()->ancho(), 800);
  EXPECT_EQ(cuadros[2]->imagen()->formato(), formatoDePixel::l10r);
  // The new size starts with a whole frame, just as a stream's first one does.
  EXPECT_EQ(zonas(*cuadros[2]), (std::vector<Rectangulo>{{0, 0, 800, 600}}));
  // Red in ten bits: alpha 3, red 1023.
  EXPECT_EQ(pixel(*cuadros[2]->imagen(), 5, 5), 0xC0000000u | (0x3FFu << 20));

  auto mala = nueva;
  mala.ancho = 20000;
  EXPECT_THROW(esperar(f->actualizarConfiguracion(mala)), ErrorDeScreenCaptureKit);
  esperar(f->detener());
}

TEST_F(CapturaPrueba, ElSistemaDetieneElFlujoCuandoLaPantallaSeVa) {
  auto f = flujo(configuracion(400, 300));
  esperar(f->iniciar());
  SimulacionDePantallas::quitar(pantalla);
  reloj.asentar();
  EXPECT_EQ(cliente->paradas(), std::vector<int>{errorDeCaptura::sinFuente});
  EXPECT_FALSE(f->corriendo());
  // Once the system has stopped it, the stream refuses both another stop and a new start.
  EXPECT_THROW(esperar(f->detener()), ErrorDeScreenCaptureKit);
  EXPECT_THROW(esperar(f->iniciar()), ErrorDeScreenCaptureKit);
}

TEST_F(CapturaPrueba, PasosQueFallanYClientesQueSeFueron) {
  auto f = flujo(configuracion(400, 300));
  // The action is stored rather than run, so that the failure can be set up before the step is
  // tried.
  struct Caso {
    PasoDeCaptura paso;
    std::function<void()> accion;
    int codigo;
  };
  const Caso casos[] = {
      {PasoDeCaptura::agregarSalida, [&] { f->agregarSalida(cliente, TipoDeSalida::sonido, cliente->colaDeSonido); },
       errorDeCaptura::interno},
      {PasoDeCaptura::iniciar, [&] { esperar(f->iniciar()); }, errorDeCaptura::falloAlIniciar},
      {PasoDeCaptura::actualizarFiltro, [&] { esperar(f->actualizarFiltro(f->filtro())); },
       errorDeCaptura::estadoParaActualizar},
      {PasoDeCaptura::actualizarConfiguracion, [&] { esperar(f->actualizarConfiguracion(f->configuracion())); },
       errorDeCaptura::estadoParaConfigurar},
  };
  for (const auto& c : casos) {
    SimulacionDeCaptura::fallar(c.paso);
    try {
      c.accion();
      ADD_FAILURE() << "no falló";
    } catch (const ErrorDeScreenCaptureKit& e) {
      EXPECT_EQ(e.codigo(), c.codigo);
    }
  }
  // Each forced failure was spent in the loop, and none of them leaves the stream unable to start.
  esperar(f->iniciar());
  SimulacionDeCaptura::fallar(PasoDeCaptura::detener, 1, 0, -1);
  EXPECT_THROW(esperar(f->detener()), ErrorDeScreenCaptureKit);
  // A stop that fails leaves the stream running, so it can still be stopped by the system below.
  EXPECT_TRUE(f->corriendo());

  // A test stops it as the system would.
  f->detenerPorElSistema(ErrorDeScreenCaptureKit(errorDeCaptura::detenidaPorElSistema, "apagada"));
  reloj.asentar();
  // One code only: the failed stop before it must not have reached the delegate.
  EXPECT_EQ(cliente->paradas(), std::vector<int>{errorDeCaptura::detenidaPorElSistema});

  // A released client is never called, and a sample pushed by hand to a
  // live one arrives as it is, on its queue.
  auto otro = flujo(configuracion(400, 300));
  esperar(otro->iniciar());
  reloj.asentar();
  auto sinAdjuntos = MuestraDeCaptura::deImagen(BuferDePixeles::crear(400, 300, formatoDePixel::bgra), std::nullopt);
  EXPECT_TRUE(otro->entregar(sinAdjuntos, TipoDeSalida::pantalla));
  // This stream was given no sound output, so there is nobody to deliver to and the result is
  // false.
  EXPECT_FALSE(otro->entregar(sinAdjuntos, TipoDeSalida::sonido));
  reloj.asentar();
  auto llegadas = cliente->llegadas();
  ASSERT_FALSE(llegadas.empty());
  // Compares pointers, which works only while the client retains its frames; otherwise soltar()
  // would have put a copy in its place.
  EXPECT_EQ(llegadas.back().muestra, sinAdjuntos);
  EXPECT_TRUE(llegadas.back().enSuCola);
  std::weak_ptr<Cliente> debil = cliente;
  // This was the only owner, so the client goes now, even with both streams still existing. The
  // paint and the second that follow would otherwise bring it a frame.
  cliente.reset();
  EXPECT_TRUE(debil.expired());
  ContenidoDePantallas::pintar(pantalla, {0, 0, 10, 10}, rojo);
  reloj.avanzar(1s);
  // Counts streams that exist, not those running: f was stopped by the system but is still held
  // here.
  EXPECT_EQ(SimulacionDeCaptura::flujosVivos(), 2);
  esperar(otro->detener());
}

TEST_F(CapturaPrueba, ElSonidoDeLaMacLlegaALosFlujosQueLoCapturan) {
  auto c = configuracion(400, 300);
  c.capturarSonido = true;
  c.excluirSonidoDeEsteProceso = true;
  auto f = flujo(c);
  f->agregarSalida(cliente, TipoDeSalida::sonido, cliente->colaDeSonido);
  auto sinSonido = flujo(configuracion(400, 300));
  // It has a sound output but its configuration doesn't capture sound, so nothing played should
  // reach the client through it.
  sinSonido->agregarSalida(cliente, TipoDeSalida::sonido, cliente->colaDeSonido);
  esperar(f->iniciar());
  esperar(sinSonido->iniciar());
  reloj.asentar();
  cliente->vaciar();
  SonidoDelSistema::reproducir({std::vector<float>(480, 0.25f), std::vector<float>(480, -0.25f)});
  SonidoDelSistema::reproducir({std::vector<float>(480, 0.5f), std::vector<float>(480, 0.5f)}, true);
  // Settles without advancing the clock: an interval later an idle frame could arrive and spoil
  // the count of one.
  reloj.asentar();
  const auto llegadas = cliente->llegadas();
  ASSERT_EQ(llegadas.size(), 1u);
  EXPECT_EQ(llegadas[0].tipo, TipoDeSalida::sonido);
  EXPECT_TRUE(llegadas[0].enSuCola);
  const auto& s = llegadas[0].muestra->sonido();
  ASSERT_TRUE(s);
  // Counted per channel: two channels of 480 values are 480 samples, or 10 ms at 48,000 a second.
  EXPECT_EQ(s->numeroDeMuestras(), 480);
  const auto* flujoDeSonido = s->descripcionDeFormato()->descripcionDeFlujo();
  ASSERT_TRUE(flujoDeSonido);
  EXPECT_EQ(flujoDeSonido->frecuencia, 48000);
  EXPECT_EQ(flujoDeSonido->canalesPorCuadro, 2u);
  esperar(f->detener());
  esperar(sinSonido->detener());
}

}  // namespace
}  // namespace zv::plataforma
