#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Plataforma/AppKit/Aplicacion.h"
#include "Plataforma/AppKit/EspacioDeTrabajo.h"
#include "Plataforma/AppKit/Imagen.h"
#include "Plataforma/AppKit/MapaDeBits.h"
#include "Plataforma/AppKit/PaqueteDeAppKit.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"
#include "Plataforma/Fundacion/ListaDePropiedades.h"
#include "Plataforma/Imagenes/PNG.h"

namespace pl = zv::plataforma;

namespace {

// Builds a square of one colour by appending four RGBA bytes per pixel, so a side of 32 gives 1024
// pixels and 4096 bytes.
pl::ImagenRGBA deColor(std::uint32_t lado, std::array<std::uint8_t, 4> c) {
  pl::ImagenRGBA i{lado, lado, {}};
  for (std::uint32_t k = 0; k < lado * lado; ++k) i.pixeles.insert(i.pixeles.end(), c.begin(), c.end());
  return i;
}

class EspacioDeTrabajo : public ::testing::Test {
 protected:
  void SetUp() override { pl::EspacioDeTrabajo::reiniciar(); }
  void TearDown() override { pl::EspacioDeTrabajo::reiniciar(); }
};

TEST_F(EspacioDeTrabajo, CambiosDelFrenteAnunciadosConLaApp) {
  std::vector<int> anunciadas;
  auto& centro = pl::EspacioDeTrabajo::centroDeNotificaciones();
  auto obs = centro.agregarObservador(
      pl::EspacioDeTrabajo::notificacionDeActivacion, std::nullopt, [&](const pl::Notificacion& n) {
        auto* a = n.valor<std::shared_ptr<pl::AplicacionEnEjecucion>>(pl::EspacioDeTrabajo::claveDeAplicacion);
        // The stored value is a shared pointer and `a` points to it, hence the double dereference
        // below. The assertion returns from this lambda only: without the application nothing is
        // recorded, and the comparison of `anunciadas` then fails.
        ASSERT_TRUE(a);
        anunciadas.push_back((*a)->pid());
      });
  EXPECT_EQ(pl::EspacioDeTrabajo::aplicacionAlFrente()->identificador(), "com.apple.finder");
  const int notas = pl::EspacioDeTrabajo::lanzar({.identificador = "com.ejemplo.notas", .nombre = "Notas"});
  auto app = pl::EspacioDeTrabajo::aplicacion(notas);
  // Launching alone does not bring an application to the front.
  EXPECT_FALSE(app->activa());
  EXPECT_TRUE(pl::EspacioDeTrabajo::traerAlFrente(notas));
  EXPECT_TRUE(pl::EspacioDeTrabajo::traerAlFrente(notas));  // no change, no notice
  EXPECT_TRUE(app->activa());
  EXPECT_TRUE(pl::EspacioDeTrabajo::traerAlFrente(pl::EspacioDeTrabajo::pidDelFinder));
  // Three successful calls, but only two changes of the front application, so two notices.
  EXPECT_EQ(anunciadas, (std::vector<int>{notas, pl::EspacioDeTrabajo::pidDelFinder}));

  pl::EspacioDeTrabajo::terminar(notas);
  EXPECT_TRUE(app->terminada());  // the object follows its process
  EXPECT_FALSE(pl::EspacioDeTrabajo::traerAlFrente(notas));
  EXPECT_FALSE(app->activar(0));
  // The observer holds `anunciadas` by reference and has to go before that local vector does.
  centro.quitarObservador(obs);
}

TEST_F(EspacioDeTrabajo, RespuestasALaActivacion) {
  const int pid = pl::EspacioDeTrabajo::lanzar({.identificador = "com.ejemplo.a", .oculta = true});
  auto app = pl::EspacioDeTrabajo::aplicacion(pid);
  EXPECT_TRUE(app->oculta());
  EXPECT_TRUE(app->mostrar());
  EXPECT_FALSE(app->oculta());

  pl::EspacioDeTrabajo::fijarRespuestaDeActivacion(pid, pl::RespuestaDeActivacion::rechazar);
  EXPECT_FALSE(app->activar(pl::opcionesDeActivacion::todasLasVentanas));
  // Here the request is accepted but the application stays inactive, so a true result from
  // `activar` is no proof that it came to the front.
  pl::EspacioDeTrabajo::fijarRespuestaDeActivacion(pid, pl::RespuestaDeActivacion::aceptarSinEfecto);
  EXPECT_TRUE(app->activar(pl::opcionesDeActivacion::todasLasVentanas));
  EXPECT_FALSE(app->activa());
  pl::EspacioDeTrabajo::fijarRespuestaDeActivacion(pid, pl::RespuestaDeActivacion::normal);
  EXPECT_TRUE(app->activar(0));
  EXPECT_TRUE(app->activa());
  // Every request is logged with its options, in order, including the refused one and the one
  // without effect.
  EXPECT_EQ(pl::EspacioDeTrabajo::activaciones(),
            (std::vector<pl::EspacioDeTrabajo::Activacion>{{pid, 1}, {pid, 1}, {pid, 0}}));
}

TEST_F(EspacioDeTrabajo, SoloSeGuardanLasUltimasActivaciones) {
  const int pid = pl::EspacioDeTrabajo::lanzar({.identificador = "com.ejemplo.a"});
  auto app = pl::EspacioDeTrabajo::aplicacion(pid);
  // The options value doubles as a serial number, which shows later which entries were kept.
  for (std::uint32_t i = 0; i < 5000; ++i) app->activar(i);
  auto guardadas = pl::EspacioDeTrabajo::activaciones();
  ASSERT_EQ(guardadas.size(), 4096u);
  // With 5000 requests and room for 4096, the oldest 904 (0 to 903) are gone and the record starts
  // at 904.
  EXPECT_EQ(guardadas.front(), (pl::EspacioDeTrabajo::Activacion{pid, 5000 - 4096}));
  EXPECT_EQ(guardadas.back(), (pl::EspacioDeTrabajo::Activacion{pid, 4999}));

  // Changing the capacity also empties the record. With room for two, requests 0, 1 and 2 leave 1
  // and 2.
  pl::EspacioDeTrabajo::fijarCapacidadDeActivaciones(2);
  EXPECT_TRUE(pl::EspacioDeTrabajo::activaciones().empty());
  for (std::uint32_t i = 0; i < 3; ++i) app->activar(i);
  EXPECT_EQ(pl::EspacioDeTrabajo::activaciones(),
            (std::vector<pl::EspacioDeTrabajo::Activacion>{{pid, 1}, {pid, 2}}));
}

TEST(Imagen, SeDibujaDesdeLaRepresentacionQueMejorCubre) {
  // Red at 32 px, green at 128 px, blue at 512 px: 90 px comes from 128.
  pl::Imagen icono({32, 32},
                   {deColor(32, {255, 0, 0, 255}), deColor(512, {0, 0, 255, 255}), deColor(128, {0, 255, 0, 255})});
  pl::MapaDeBits mapa(90, 90);
  // The 512 px image comes before the 128 px one in the list, so taking the first that is large
  // enough would paint blue instead of green.
  ASSERT_TRUE(icono.dibujar(mapa, pl::Rectangulo(0, 0, 90, 90), pl::Interpolacion::alta));
  EXPECT_EQ(icono.vecesDibujada(), 1u);
  auto png = mapa.representacionPNG();
  ASSERT_TRUE(png);
  auto leida = pl::decodificarPNG(*png);
  ASSERT_TRUE(leida);
  EXPECT_EQ(leida->ancho, 90u);
  EXPECT_EQ(leida->alto, 90u);
  // Steps one pixel (four bytes) at a time and stops at the first mismatch, rather than reporting
  // up to 8100 of them.
  for (std::size_t i = 0; i < leida->pixeles.size(); i += 4)
    ASSERT_EQ((std::array{leida->pixeles[i], leida->pixeles[i + 1], leida->pixeles[i + 2], leida->pixeles[i + 3]}),
              (std::array<std::uint8_t, 4>{0, 255, 0, 255}))
        << i;

  // Half-transparent pixels keep their colour through premultiplication.
  pl::Imagen translucida({8, 8}, {deColor(8, {200, 100, 50, 128})});
  pl::MapaDeBits chico(4, 4);
  ASSERT_TRUE(translucida.dibujar(chico, pl::Rectangulo(0, 0, 4, 4), pl::Interpolacion::alta));
  auto p = pl::decodificarPNG(*chico.representacionPNG());
  // Rounding needs the tolerance: at alpha 128, red 200 is stored as about 100, and 100 * 255 /
  // 128 gives back 199.
  EXPECT_NEAR(p->pixeles[0], 200, 2);
  EXPECT_NEAR(p->pixeles[1], 100, 2);
  EXPECT_NEAR(p->pixeles[2], 50, 2);
  EXPECT_NEAR(p->pixeles[3], 128, 1);

  pl::Imagen vacia({32, 32}, {});
  // Drawing reports failure when there is no representation to draw from, and likewise for a
  // target of zero width.
  EXPECT_FALSE(vacia.dibujar(mapa, pl::Rectangulo(0, 0, 90, 90), pl::Interpolacion::alta));
  EXPECT_FALSE(icono.dibujar(mapa, pl::Rectangulo(0, 0, 0, 90), pl::Interpolacion::alta));
}

TEST(PaqueteDeAppKit, TextosPorIdiomaYRecursosQueSeCambian) {
  pl::PaqueteDeAppKit::reiniciar();
  EXPECT_EQ(pl::PaqueteDeAppKit::textoLocalizado("Stop Dictation", "DictationManager"), "Stop Dictation");
  pl::PaqueteDeAppKit::fijarIdioma("de");
  EXPECT_EQ(pl::PaqueteDeAppKit::textoLocalizado("Stop Dictation", "DictationManager"), "Diktat beenden");
  // A key missing from the table comes back unchanged, whatever the language.
  EXPECT_EQ(pl::PaqueteDeAppKit::textoLocalizado("Otra clave", "DictationManager"), "Otra clave");

  auto ruta = pl::PaqueteDeAppKit::recurso("DictationManager", "loctable");
  ASSERT_TRUE(ruta);
  auto bytes = pl::leerArchivo(*ruta);
  auto lista = pl::leerListaDePropiedades({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  ASSERT_TRUE(lista);
  // The table nests two dictionaries, first by language and then by key, so one file holds the
  // texts of each language.
  const auto& idiomas = *lista->como<pl::DiccionarioDePropiedades>();
  EXPECT_EQ(*idiomas.at("es").como<pl::DiccionarioDePropiedades>()->at("Stop Dictation").como<std::string>(),
            "Detener dictado");

  pl::PaqueteDeAppKit::fijarRecurso("DictationManager", "loctable", "basura");
  // Asks for the path again after the change instead of reusing `ruta`, which was obtained for the
  // earlier content.
  EXPECT_EQ(pl::leerArchivo(*pl::PaqueteDeAppKit::recurso("DictationManager", "loctable")), "basura");
  // An empty optional removes the resource, whereas a string replaces its content.
  pl::PaqueteDeAppKit::fijarRecurso("DictationManager", "loctable", std::nullopt);
  EXPECT_FALSE(pl::PaqueteDeAppKit::recurso("DictationManager", "loctable"));
  // Resetting undoes both kinds of change: the removed table is back, and the language is no
  // longer German.
  pl::PaqueteDeAppKit::reiniciar();
  EXPECT_TRUE(pl::PaqueteDeAppKit::recurso("DictationManager", "loctable"));
  EXPECT_EQ(pl::PaqueteDeAppKit::textoLocalizado("Stop Dictation", "DictationManager"), "Stop Dictation");
}

}  // namespace

namespace {

// Quitting runs what the will-terminate observers on the main queue were
// given, and only then ends the main loop; a second request adds nothing.
TEST(Aplicacion, TerminarAvisaUnaVezYLuegoAcabaElBuclePrincipal) {
  pl::Aplicacion::reiniciar();
  auto& centro = pl::CentroDeNotificaciones::predeterminado();
  std::vector<std::string> pasos;
  auto obs = centro.agregarObservador(pl::Aplicacion::notificacionAlTerminar, pl::hiloPrincipal(),
                                      [&](const pl::Notificacion& n) {
                                        pasos.push_back(n.nombre);
                                        // Work the observer starts on the main queue is not waited for.
                                        asio::post(pl::hiloPrincipal(), [&] { pasos.push_back("después"); });
                                      });
  // The loop blocks its thread until it is stopped, so it runs apart while this one asks to quit.
  std::thread principal([] { pl::correrHiloPrincipal(); });
  pl::Aplicacion::terminar();
  pl::Aplicacion::terminar();
  principal.join();  // the loop ended by itself
  // One entry proves two things: the second request sent no second notice, and the loop ended
  // before the work that the observer had posted.
  EXPECT_EQ(pasos, std::vector<std::string>{pl::Aplicacion::notificacionAlTerminar});
  EXPECT_TRUE(pl::Aplicacion::terminando());
  centro.quitarObservador(obs);
  pl::Aplicacion::reiniciar();
  // Work left queued by the stop runs with the next loop.
  std::thread otro([] { pl::correrHiloPrincipal(); });
  // The stop is queued behind the leftover work, which writes to `pasos` by reference. Joining
  // here drains that work while `pasos` still exists and leaves nothing of it for a later loop.
  asio::post(pl::hiloPrincipal(), [] { pl::detenerHiloPrincipal(); });
  otro.join();
}

}  // namespace
