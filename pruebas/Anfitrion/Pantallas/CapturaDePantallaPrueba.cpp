/*
 * Drives a screen capture against simulated displays and a simulated capture stream, on a virtual
 * clock, so that pauses and repeats can be checked to the millisecond. The fixture creates a
 * capture whose callbacks append frames and stop messages to a shared record; a test then starts
 * it, paints or removes displays, moves the clock and reads the record, the stream's configuration
 * and the log. Creating and reconfiguring look the display up with pauses between tries, so the
 * clock must be advanced before a lookup that misses can end. The last test follows played sound
 * to the host's audio device.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "Anfitrion/Pantallas/CapturaDePantalla.h"
#include "Nucleo/Medios/ApoyoDeSonido.h"
#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Captura/SonidoDelSistema.h"
#include "Plataforma/Concurrencia/ErrorDeCancelacion.h"
#include "Plataforma/Pantallas/ConfiguracionDePantallas.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Pantallas/SimulacionDePantallas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/MaquinaDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using Formato = CapturaDePantalla::Formato;
using Ajustes = CapturaDePantalla::Ajustes;

constexpr std::uint32_t rojo = 0xFFFF0000u;

// What a capture hands its owner.
struct Entregas {
  // Holding the buffer lets a test compare frames by pointer: a repeated still screen carries the
  // same buffer with a new stamp.
  struct Cuadro {
    std::shared_ptr<pl::BuferDePixeles> pixeles;
    std::int64_t ns;
  };
  std::mutex candado;
  std::vector<Cuadro> cuadros;
  std::vector<std::string> paradas;

  std::vector<Cuadro> leer() {
    std::lock_guard b(candado);
    return cuadros;
  }
  std::size_t cantidad() {
    std::lock_guard b(candado);
    return cuadros.size();
  }
};

class CapturaDePantallaPrueba : public pruebas::PruebaDeMaquina {
 protected:
  // A capture made and awaited on the virtual clock (as long as the lookup
  // needs).
  std::shared_ptr<CapturaDePantalla> crear(Ajustes a, std::optional<pl::Tamano> tamano = std::nullopt,
                                           pl::Duracion espera = 0ms) {
    // The result is read right after the clock moves, so espera must cover the pauses of the
    // lookup: 0 when the display is found at once, 3 s when all twenty tries are used up.
    auto d = lanzarCreacion(std::move(a), tamano);
    reloj.avanzar(espera);
    return d.valor();
  }
  pruebas::Desenlace<std::shared_ptr<CapturaDePantalla>> lanzarCreacion(Ajustes a, std::optional<pl::Tamano> tamano) {
    // The callbacks hold their own reference to the record, so it stays valid for a capture that
    // outlives the fixture's.
    auto e = entregas;
    return pruebas::lanzar([a, tamano, e]() {
      return CapturaDePantalla::crear(
          a, tamano,
          [e](std::shared_ptr<pl::BuferDePixeles> p, std::int64_t ns) {
            std::lock_guard b(e->candado);
            e->cuadros.push_back({std::move(p), ns});
          },
          [e](const std::string& texto) {
            std::lock_guard b(e->candado);
            e->paradas.push_back(texto);
          });
    });
  }
  // For operations that need no pause to elapse: it settles the pending work and reads the result.
  // One that waits on the clock has to be launched and advanced by the test itself. The lambda
  // takes the operation by reference, which holds because the launched work is settled before this
  // function returns.
  template <class T>
  T esperar(pl::Asincrono<T> a) {
    auto d = pruebas::lanzar([&a]() -> pl::Asincrono<T> { co_return co_await std::move(a); });
    reloj.asentar();
    return d.valor();
  }
  void esperar(pl::Asincrono<void> a) {
    auto d = pruebas::lanzar([&a]() -> pl::Asincrono<void> { co_await std::move(a); });
    reloj.asentar();
    d.valor();
  }
  // The stream of the capture made last, so at least one must exist, and it has to be fetched
  // before another is made.
  static std::shared_ptr<pl::FlujoDeCaptura> ultimoFlujo() { return pl::SimulacionDeCaptura::flujos().back(); }

  pl::IdDePantalla pantallaPequena() {
    pl::DescripcionDePantalla d;
    d.modo = {800, 600, 800, 600, 60};
    return pl::SimulacionDePantallas::agregar(d);
  }
  bool anotado(const std::string& texto) const { return registro.contiene(texto); }
  bool anotadoAlgoQueEmpieza(const std::string& prefijo) const {
    for (const auto& t : registro.textos())
      if (t.starts_with(prefijo)) return true;
    return false;
  }

  pl::SumideroDeRegistro registro;
  std::shared_ptr<Entregas> entregas = std::make_shared<Entregas>();
};

TEST_F(CapturaDePantallaPrueba, FormatoYConfiguracion) {
  pl::DescripcionDePantalla d;
  d.modo = {1440, 900, 1440, 900, 60};
  const auto otra = pl::SimulacionDePantallas::agregar(d);
  struct Caso {
    pl::IdDePantalla pantalla;
    std::optional<pl::Tamano> tamano;
    std::int64_t ancho, alto;
  };
  // The picture keeps its proportions inside the size asked for. In the last case the factor is
  // 1179/1440 = 0.81875, so 900 rows give 736.875, and both sides end even at 1178×736. A side of
  // zero or less counts as no limit, which leaves the display's own size.
  const Caso casos[] = {
      {pl::SimulacionDePantallas::integrada, std::nullopt, 3024, 1964},
      {pl::SimulacionDePantallas::integrada, pl::Tamano{1920, 1080}, 1662, 1080},  // 1662.9 rounds up, then even
      {pl::SimulacionDePantallas::integrada, pl::Tamano{4000, 4000}, 3024, 1964},  // never enlarged
      {pl::SimulacionDePantallas::integrada, pl::Tamano{0, 1080}, 3024, 1964},
      {pl::SimulacionDePantallas::integrada, pl::Tamano{-1, -1}, 3024, 1964},
      {otra, pl::Tamano{1179, 2556}, 1178, 736},
  };
  for (const auto& c : casos) {
    const auto h = esperar(CapturaDePantalla::buscarPantalla(c.pantalla, {}, true));
    const auto f = CapturaDePantalla::calcularFormato(h.pantalla, h.filtro, c.tamano);
    EXPECT_EQ(f.ancho, c.ancho) << c.pantalla;
    EXPECT_EQ(f.alto, c.alto) << c.pantalla;
    EXPECT_EQ(f.marco, h.pantalla.marco);
    EXPECT_EQ(f.escala, c.pantalla == otra ? 1.0 : 2.0);
  }
  // Two NaN scales differ, as floating-point numbers do.
  Formato nan{2, 2, {}, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_FALSE(nan == nan);

  // What the simulation was asked for.
  struct Config {
    std::int64_t cuadros;
    bool diezBits, conSonido;
    std::int32_t escalaDeTiempo;
    std::uint32_t formato;
  };
  // The time scale is the frame rate but at least 30, so 15 still asks for an interval of 1/30 s
  // while 31 gives 1/31 s. The ten-bit flag picks the other pixel format.
  const Config configs[] = {
      {15, false, false, 30, pl::formatoDePixel::bgra},
      {30, false, false, 30, pl::formatoDePixel::bgra},
      {31, false, false, 31, pl::formatoDePixel::bgra},
      {60, true, true, 60, 1815162994u},
  };
  for (const auto& c : configs) {
    auto captura =
        crear({.pantallaID = otra, .cuadrosPorSegundo = c.cuadros, .diezBits = c.diezBits, .conSonido = c.conSonido});
    const auto conf = ultimoFlujo()->configuracion();
    EXPECT_EQ(conf.intervaloMinimo, pl::TiempoCM::crear(1, c.escalaDeTiempo));
    EXPECT_EQ(conf.formatoDePixel, c.formato);
    EXPECT_EQ(conf.ancho, 1440);
    EXPECT_EQ(conf.alto, 900);
    EXPECT_EQ(conf.espacioDeColor, "kCGColorSpaceSRGB");
    EXPECT_EQ(conf.profundidadDeCola, 5);
    EXPECT_FALSE(conf.mostrarCursor);
    EXPECT_EQ(conf.capturarSonido, c.conSonido);
    EXPECT_EQ(conf.excluirSonidoDeEsteProceso, c.conSonido);
    if (c.conSonido) {
      EXPECT_EQ(conf.frecuenciaDeMuestreo, 48000);
      EXPECT_EQ(conf.canales, 2);
    }
    EXPECT_EQ(ultimoFlujo()->tieneSalida(pl::TipoDeSalida::sonido), c.conSonido);
    EXPECT_EQ(captura->ajustes.cuadrosPorSegundo, c.cuadros);
  }
}

TEST_F(CapturaDePantallaPrueba, ElFiltroDeCuadrosEnUnaSecuencia) {
  auto captura = crear({});
  ASSERT_EQ(captura->formatoActual().ancho, 3024);
  auto flujo = ultimoFlujo();
  auto bufer = pl::BuferDePixeles::crear(3024, 1964, pl::formatoDePixel::bgra);
  auto otroTamano = pl::BuferDePixeles::crear(3024, 1963, pl::formatoDePixel::bgra);
  // Samples go straight into the stream before the capture is started, so no frames of the
  // simulation mix with those under test and the counts are exact.
  auto empujar = [&](std::shared_ptr<pl::BuferDePixeles> imagen, std::optional<pl::ListaDeAdjuntos> adjuntos) {
    flujo->entregar(pl::MuestraDeCaptura::deImagen(std::move(imagen), std::move(adjuntos)), pl::TipoDeSalida::pantalla);
    reloj.asentar();
  };
  auto completo = [](std::optional<std::vector<pl::Rectangulo>> zonas) {
    return pl::adjuntosDeCuadro(pl::EstadoDeCuadro::completo, std::move(zonas));
  };

  // The first complete frame goes out even without changed areas.
  empujar(bufer, completo(std::vector<pl::Rectangulo>{}));
  ASSERT_EQ(entregas->cantidad(), 1u);
  EXPECT_TRUE(anotado("Primer cuadro capturado: formato 1111970369, 3024×1964"));
  // The next one without changes is dropped (and counted).
  empujar(bufer, completo(std::vector<pl::Rectangulo>{}));
  // Dropped and not counted: idle, no attachments, an entry that is no
  // dictionary, an empty first dictionary, no image, one pixel off.
  empujar(bufer, pl::adjuntosDeCuadro(pl::EstadoDeCuadro::inactivo));
  empujar(bufer, std::nullopt);
  empujar(bufer, pl::ListaDeAdjuntos{pl::ValorDeAdjunto(std::int64_t{0})});
  empujar(bufer, pl::ListaDeAdjuntos{pl::ValorDeAdjunto(pl::DiccionarioDeAdjuntos{})});
  empujar(nullptr, completo(std::nullopt));
  empujar(otroTamano, completo(std::nullopt));
  EXPECT_EQ(entregas->cantidad(), 1u);
  // Changed areas missing, of another type, or listed: delivered.
  empujar(bufer, completo(std::nullopt));
  auto deOtroTipo = completo(std::nullopt);
  // A value that cannot be read as a list of areas does not prove the screen unchanged, so the
  // frame goes out as if the entry were missing.
  std::get<pl::DiccionarioDeAdjuntos>(deOtroTipo[0].valor)[pl::infoDeCuadro::zonasCambiadas] = std::string("x");
  empujar(bufer, deOtroTipo);
  empujar(bufer, completo(std::vector<pl::Rectangulo>{{0, 0, 8, 8}}));
  EXPECT_EQ(entregas->cantidad(), 4u);

  // Running: the system's first frame, then the still screen sent again
  // every half second with a fresh stamp, never sooner.
  esperar(captura->iniciar());
  ASSERT_EQ(entregas->cantidad(), 5u);
  reloj.avanzar(2s);
  auto cuadros = entregas->leer();
  // Two seconds with a repeat every 500 ms add four frames to the five already there.
  ASSERT_EQ(cuadros.size(), 9u);
  for (std::size_t i = 5; i < cuadros.size(); ++i) {
    EXPECT_EQ(cuadros[i].pixeles, cuadros[4].pixeles);
    EXPECT_EQ(cuadros[i].ns - cuadros[i - 1].ns, 500'000'000);
  }

  // The statistics come with the first counted frame after 30 s; repeats
  // are not in them.
  reloj.avanzar(29s);
  // The clock is 31 s past the start, but repeats do not trigger the line, so it waits for the
  // frame that the painting below causes.
  EXPECT_FALSE(anotadoAlgoQueEmpieza("Cuadros en 30 s"));
  pl::ContenidoDePantallas::pintar(pl::SimulacionDePantallas::integrada, {0, 0, 10, 10}, rojo);
  reloj.asentar();
  // Six with changes: the first one pushed, the three with areas missing, mistyped or listed, the
  // one that came with the start and the painted one. The one without changes is the second push.
  EXPECT_TRUE(anotado("Cuadros en 30 s: 6 con cambios, 1 sin cambios (no se mandaron)"));
  esperar(captura->detener());
}

TEST_F(CapturaDePantallaPrueba, LosCuadrosMuestranLoQueSeDibujaEscalado) {
  // At half size the square from 200 to 300 across and 100 to 200 down lands on 100 to 150 and 50
  // to 100. The pixels read below keep off its edges, where scaling may blend colours.
  pl::ContenidoDePantallas::pintar(pl::SimulacionDePantallas::integrada, {200, 100, 100, 100}, rojo);
  auto captura = crear({.diezBits = false}, pl::Tamano{1512, 982});
  esperar(captura->iniciar());
  auto cuadros = entregas->leer();
  ASSERT_EQ(cuadros.size(), 1u);
  const auto& p = *cuadros[0].pixeles;
  ASSERT_EQ(p.ancho(), 1512);
  auto pixel = [&](int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(p.direccion() + std::size_t(y) * p.bytesPorFila())[x];
  };
  EXPECT_EQ(pixel(101, 51), rojo);
  EXPECT_EQ(pixel(148, 98), rojo);
  EXPECT_NE(pixel(97, 51), rojo);
  EXPECT_NE(pixel(152, 98), rojo);
  esperar(captura->detener());
}

TEST_F(CapturaDePantallaPrueba, ReapuntarEnElLugar) {
  const auto pantalla = pantallaPequena();
  auto captura = crear({.pantallaID = pantalla}, pl::Tamano{800, 600});
  auto flujo = ultimoFlujo();
  esperar(captura->iniciar());
  ASSERT_EQ(entregas->cantidad(), 1u);

  // The same format: nothing, and the stream untouched.
  bool llamado = false;
  // The display has 800×600 and is never enlarged, so asking for 801×601 yields the format already
  // in use and the result is empty.
  EXPECT_FALSE(esperar(captura->reconfigurar(pl::Tamano{801, 601}, [&](const Formato&) { llamado = true; })));
  EXPECT_FALSE(llamado);
  EXPECT_EQ(flujo->actualizacionesDeFiltro(), 0);
  EXPECT_EQ(flujo->actualizacionesDeConfiguracion(), 0);

  // A new size: `antes` sees it before the stream changes, and only frames
  // of the new size come out, the first logged again.
  pl::ContenidoDePantallas::pintar(pantalla, {0, 0, 10, 10}, rojo);
  reloj.avanzar(50ms);
  // Emptied so that the first-frame line looked for below can only come from after the change of
  // size.
  registro.vaciar();
  const std::size_t antes = entregas->cantidad();
  std::optional<Formato> visto;
  // Starts at -1, so the zero expected below also proves that the callback ran.
  int actualizacionesAlVerlo = -1;
  const auto nuevo = esperar(captura->reconfigurar(pl::Tamano{400, 400}, [&](const Formato& f) {
    visto = f;
    actualizacionesAlVerlo = flujo->actualizacionesDeConfiguracion();
  }));
  ASSERT_TRUE(nuevo);
  EXPECT_EQ(nuevo->ancho, 400);
  // 800×600 inside 400×400 is bound by the width, with a factor of 0.5, hence 300 rows.
  EXPECT_EQ(nuevo->alto, 300);
  EXPECT_EQ(visto, nuevo);
  EXPECT_EQ(actualizacionesAlVerlo, 0);
  EXPECT_EQ(captura->formatoActual(), *nuevo);
  EXPECT_EQ(flujo->configuracion().ancho, 400);
  reloj.avanzar(200ms);
  const auto cuadros = entregas->leer();
  ASSERT_GT(cuadros.size(), antes);
  for (std::size_t i = antes; i < cuadros.size(); ++i) EXPECT_EQ(cuadros[i].pixeles->ancho(), 400);
  EXPECT_GE(flujo->cuadrosEntregados(), 4);  // the two of the old size were sent and dropped
  EXPECT_TRUE(anotado("Primer cuadro capturado: formato 1111970369, 400×300"));

  // Strict: a display that vanished is an error after its 20 looks.
  pl::SimulacionDePantallas::quitar(pantalla);
  auto d = pruebas::lanzar([&] { return captura->reconfigurar(pl::Tamano{200, 200}, nullptr); });
  // Twenty tries at 150 ms each make 3000 ms, so at 2950 the lookup is still going and 50 ms later
  // it has failed.
  reloj.avanzar(2950ms);
  EXPECT_FALSE(d.terminado());
  reloj.avanzar(50ms);
  ASSERT_TRUE(d.terminado());
  try {
    std::rethrow_exception(d.error());
  } catch (const ErrorDeCaptura& e) {
    EXPECT_EQ(e, ErrorDeCaptura::sinPantalla);
    EXPECT_STREQ(e.what(), "La Mac no tiene una pantalla que compartir.");
  }
}

TEST_F(CapturaDePantallaPrueba, BusquedaDeLaPantalla) {
  const auto pantalla = pantallaPequena();
  const pl::Rectangulo limites{1512, 0, 800, 600};
  // Listed late, or with another frame, for k queries: found after k pauses.
  for (int caso = 0; caso < 2; ++caso) {
    // Also sets the query count back to zero, so each case counts its own four.
    pl::SimulacionDeCaptura::reiniciar();
    if (caso == 0)
      pl::SimulacionDeCaptura::ocultarPantalla(pantalla, 3);
    else
      pl::SimulacionDeCaptura::desplazarMarco(pantalla, 3, 5, 0);
    auto d = lanzarCreacion({.pantallaID = pantalla}, std::nullopt);
    // Three failed tries cost three pauses of 150 ms, 450 in all; the fourth query finds the
    // display as expected.
    reloj.avanzar(449ms);
    EXPECT_FALSE(d.terminado());
    reloj.avanzar(1ms);
    ASSERT_TRUE(d.terminado());
    EXPECT_EQ(d.valor()->formatoActual().marco, limites);
    EXPECT_EQ(pl::SimulacionDeCaptura::consultas(), 4);
  }
  EXPECT_FALSE(anotadoAlgoQueEmpieza("ScreenCaptureKit da la pantalla"));

  // Twenty mismatches: logged, and captured anyway.
  pl::SimulacionDeCaptura::desplazarMarco(pantalla, -1, 5, 0);
  auto c = crear({.pantallaID = pantalla}, std::nullopt, 3s);
  EXPECT_EQ(c->formatoActual().marco, limites.desplazado(5, 0));
  EXPECT_TRUE(anotado("ScreenCaptureKit da la pantalla " + std::to_string(pantalla) +
                      " en (1517.0, 0.0, 800.0, 600.0) y CoreGraphics en (1512.0, 0.0, 800.0, 600.0)"));
  pl::SimulacionDeCaptura::reiniciar();

  // An id nowhere to be seen, not strict: the first display.
  c = crear({.pantallaID = 4242}, std::nullopt, 3s);
  EXPECT_EQ(c->formatoActual().marco, (pl::Rectangulo{0, 0, 1512, 982}));

  // No display at all.
  pl::SimulacionDeCaptura::ocultarPantalla(pl::SimulacionDePantallas::integrada, -1);
  // Both displays have to be hidden, or the lookup would fall back to the one left.
  pl::SimulacionDeCaptura::ocultarPantalla(pantalla, -1);
  auto d = lanzarCreacion({}, std::nullopt);
  reloj.avanzar(3s);
  ASSERT_TRUE(d.terminado());
  EXPECT_THROW(std::rethrow_exception(d.error()), ErrorDeCaptura);

  // A query that fails (no permission) throws at once, without a retry.
  pl::SimulacionDeCaptura::reiniciar();
  pl::Permisos::fijarGrabacionDePantalla(false);
  d = lanzarCreacion({}, std::nullopt);
  reloj.asentar();
  ASSERT_TRUE(d.terminado());
  EXPECT_THROW(std::rethrow_exception(d.error()), pl::ErrorDeScreenCaptureKit);
  EXPECT_EQ(pl::SimulacionDeCaptura::consultas(), 1);

  // Cancelled while it waits: the cancellation is the error.
  pl::Permisos::fijarGrabacionDePantalla(true);
  pl::SimulacionDeCaptura::ocultarPantalla(pantalla, -1);
  d = lanzarCreacion({.pantallaID = pantalla}, std::nullopt);
  reloj.avanzar(100ms);
  d.tarea.cancelar();
  reloj.asentar();
  ASSERT_TRUE(d.terminado());
  EXPECT_THROW(std::rethrow_exception(d.error()), pl::ErrorDeCancelacion);
}

TEST_F(CapturaDePantallaPrueba, ParadaPorElSistemaYDetener) {
  const auto pantalla = pantallaPequena();
  // The stop callback reads the capture through this variable, so it must be assigned before the
  // display goes away. The flag has to be set already when the callback runs, not just afterwards.
  std::shared_ptr<CapturaDePantalla> captura;
  bool detenidaAlAvisar = false;
  {
    auto d = pruebas::lanzar([&] {
      return CapturaDePantalla::crear(
          {.pantallaID = pantalla}, std::nullopt, [](auto, auto) {},
          [&](const std::string&) { detenidaAlAvisar = captura->detenidaPorMacOS(); });
    });
    reloj.asentar();
    captura = d.valor();
  }
  esperar(captura->iniciar());
  EXPECT_FALSE(captura->detenidaPorMacOS());
  pl::SimulacionDePantallas::quitar(pantalla);
  reloj.asentar();
  EXPECT_TRUE(detenidaAlAvisar);
  EXPECT_TRUE(captura->detenidaPorMacOS());

  // detener() ends the repeats.
  const auto otra = pantallaPequena();
  auto c = crear({.pantallaID = otra});
  esperar(c->iniciar());
  reloj.avanzar(1s);
  const auto enMarcha = entregas->cantidad();
  // The first frame plus the repeats at 0.5 s and 1 s.
  EXPECT_GE(enMarcha, 3u);
  esperar(c->detener());
  reloj.avanzar(5s);
  EXPECT_EQ(entregas->cantidad(), enMarcha);
  // A capture let go without detener() leaves nothing running.
  auto suelta = crear({.pantallaID = otra});
  esperar(suelta->iniciar());
  suelta.reset();
  // The other two are let go as well, since the count at the end covers the streams of all the
  // captures made here.
  c.reset();
  captura.reset();
  reloj.avanzar(1s);
  EXPECT_EQ(pl::SimulacionDeCaptura::flujosVivos(), 0);
}

TEST_F(CapturaDePantallaPrueba, ElSonidoDeLaMacLlegaAlDispositivoDelAnfitrion) {
  auto sonido = ConexionWebRTC::sonidoDelAnfitrion();
  auto delegado = std::make_shared<pruebas::DelegadoDePrueba>();
  // The delegate is attached and the recording started before any sound plays, as it is the
  // delegate that collects what the device hands over.
  ASSERT_TRUE(sonido->inicializar(delegado));
  ASSERT_TRUE(sonido->iniciarGrabacion());
  const auto pantalla = pantallaPequena();
  auto conSonido = crear({.pantallaID = pantalla, .conSonido = true});
  auto sinSonido = crear({.pantallaID = pantalla});
  EXPECT_FALSE(ultimoFlujo()->tieneSalida(pl::TipoDeSalida::sonido));
  esperar(conSonido->iniciar());
  esperar(sinSonido->iniciar());
  // One block of 480 samples for each of two channels, which is 10 ms at 48 kHz. The device hands
  // them on interleaved, so index 0 is the first channel and index 1 the second.
  pl::SonidoDelSistema::reproducir({std::vector<float>(480, 0.5f), std::vector<float>(480, -0.5f)});
  reloj.asentar();
  const auto e = delegado->entregas();
  ASSERT_EQ(e.size(), 1u);  // once: only the capture with sound
  EXPECT_EQ(e[0].cuadros, 480u);
  // 0.5 × 32767 = 16383.5, cut toward zero to 16383, and likewise on the negative side.
  EXPECT_EQ(e[0].muestras[0], 16383);
  EXPECT_EQ(e[0].muestras[1], -16383);
  sonido->detenerGrabacion();
  sonido->terminar();
  esperar(conSonido->detener());
  esperar(sinSonido->detener());
}

}  // namespace
}  // namespace zv
