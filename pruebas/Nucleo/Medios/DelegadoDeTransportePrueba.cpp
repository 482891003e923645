/*
 * Checks the piece that joins sound callbacks of varying size to a transport that works in blocks
 * of 480 frames, 10 ms at 48 kHz. Recorded samples pile up until a block is full and then go to
 * the transport; playback pulls whole blocks and keeps what is left over for the next request. The
 * samples are a numbered ramp, so a lost, repeated or misplaced one shows as a mismatch. Both
 * remainders live in the delegate between calls, and the later tests look at them after the
 * transport is removed or a direction is reset.
 */
#include <gtest/gtest.h>

#include "ApoyoDeSonido.h"
#include "Nucleo/Medios/DelegadoDeTransporte.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pruebas::rampaEsperada;
using pruebas::TransporteDePrueba;

struct Caso {
  std::uint32_t cuadros;
  std::uint32_t canales;
};

// Samples are 16-bit and interleaved: 1024 stereo frames are 2048 values and 4096 bytes. The
// vector is taken by value because the buffer needs a writable pointer that stays valid during the
// call.
pl::EstadoDeSonido grabar(DelegadoDeTransporte& d, std::vector<std::int16_t> muestras, std::uint32_t canales) {
  pl::BuferDeSonido b{canales, std::uint32_t(muestras.size() * 2), muestras.data()};
  std::uint32_t banderas = 0;
  return d.entregarDatosGrabados(banderas, {}, 1, std::uint32_t(muestras.size() / canales), {{&b, 1}});
}

std::vector<std::int16_t> reproducir(DelegadoDeTransporte& d, std::uint32_t cuadros, std::uint32_t canales) {
  // Filled with 7777 so that values the delegate leaves unwritten cannot pass for silence.
  std::vector<std::int16_t> salida(std::size_t(cuadros) * canales, 7777);
  pl::BuferDeSonido b{canales, std::uint32_t(salida.size() * 2), salida.data()};
  pl::ListaDeBuferesDeSonido lista{{&b, 1}};
  std::uint32_t banderas = 0;
  EXPECT_EQ(d.obtenerDatosDeReproduccion(banderas, {}, 0, cuadros, lista), 0);
  return salida;
}

TEST(DelegadoDeTransportePrueba, LoGrabadoLlegaEnBloquesDe10msSinPerderNiRepetir) {
  for (auto caso : {Caso{1024, 2}, Caso{512, 2}, Caso{480, 2}, Caso{441, 1}, Caso{1, 2}, Caso{2000, 1}}) {
    SCOPED_TRACE(testing::Message() << caso.cuadros << " cuadros, " << caso.canales << " canales");
    DelegadoDeTransporte delegado;
    TransporteDePrueba transporte;
    delegado.fijarTransporte(&transporte);
    std::int64_t dados = 0;
    // At one frame per call this stops at 14417 frames: 30 whole blocks and 17 frames held back.
    // At 480 per call it stops at 14880, exactly 31 blocks.
    while (dados < 30 * 480 + 17) {
      ASSERT_EQ(grabar(delegado, rampaEsperada(dados, caso.cuadros, caso.canales), caso.canales), 0);
      dados += caso.cuadros;
    }
    const auto bloques = transporte.grabados();
    ASSERT_EQ(bloques.size(), std::size_t(dados / 480));
    for (auto& b : bloques) {
      EXPECT_EQ(b.cuadros, 480u);
      EXPECT_EQ(b.canales, caso.canales);
      EXPECT_EQ(b.bytesPorCuadro, 2u * caso.canales);
      EXPECT_EQ(b.frecuencia, 48000u);
    }
    // Compares whole blocks; frames short of a block are still inside the delegate.
    EXPECT_EQ(transporte.todoLoGrabado(), rampaEsperada(0, std::int64_t(bloques.size()) * 480, caso.canales));
  }
}

TEST(DelegadoDeTransportePrueba, LaReproduccionSeSirveDeBloquesDe10msSinPerderNiRepetir) {
  // The sizes fall below, on and above a block. With 479 the remainder grows by one frame per
  // call, so the cut moves through the block.
  for (auto caso : {Caso{480, 2}, Caso{512, 2}, Caso{1024, 2}, Caso{128, 2}, Caso{479, 2}, Caso{441, 1}, Caso{1024, 1}}) {
    SCOPED_TRACE(testing::Message() << caso.cuadros << " cuadros, " << caso.canales << " canales");
    DelegadoDeTransporte delegado;
    TransporteDePrueba transporte;
    delegado.fijarTransporte(&transporte);
    std::vector<std::int16_t> oido;
    for (int i = 0; i < 40; ++i) {
      auto s = reproducir(delegado, caso.cuadros, caso.canales);
      oido.insert(oido.end(), s.begin(), s.end());
    }
    EXPECT_EQ(oido, rampaEsperada(0, 40 * std::int64_t(caso.cuadros), caso.canales));
    for (auto& p : transporte.pedidos()) {
      EXPECT_EQ(p.cuadros, 480u);
      EXPECT_EQ(p.canales, caso.canales);
      EXPECT_EQ(p.bytesPorCuadro, 2u * caso.canales);
      EXPECT_EQ(p.frecuencia, 48000u);
    }
  }
}

TEST(DelegadoDeTransportePrueba, UnTransporteQuitadoNoVuelveASerLlamado) {
  DelegadoDeTransporte delegado;
  TransporteDePrueba transporte;
  delegado.fijarTransporte(&transporte);
  reproducir(delegado, 512, 2);  // two blocks pulled, 448 frames left over
  // Too few for a block, so these 300 frames wait inside the delegate when the transport is
  // removed.
  grabar(delegado, rampaEsperada(0, 300, 2), 2);
  ASSERT_EQ(transporte.pedidos().size(), 2u);

  delegado.fijarTransporte(nullptr);
  // What was already pulled may still play; then silence.
  EXPECT_EQ(reproducir(delegado, 448, 2), rampaEsperada(512, 448, 2));
  EXPECT_EQ(reproducir(delegado, 1024, 2), std::vector<std::int16_t>(2048, 0));
  // Together with the waiting 300 these would fill two blocks, yet nothing may reach the removed
  // transport.
  grabar(delegado, rampaEsperada(300, 1000, 2), 2);
  EXPECT_EQ(transporte.pedidos().size(), 2u);
  EXPECT_TRUE(transporte.grabados().empty());
}

TEST(DelegadoDeTransportePrueba, ReiniciarOlvidaElBloqueAMedias) {
  DelegadoDeTransporte delegado;
  TransporteDePrueba transporte;
  delegado.fijarTransporte(&transporte);

  reproducir(delegado, 512, 2);  // frames 0...959 pulled, 512 played
  delegado.reiniciarReproduccion();
  // Playback goes on at frame 960, the start of the next block; the 448 frames left from the
  // second one are dropped.
  EXPECT_EQ(reproducir(delegado, 480, 2), rampaEsperada(960, 480, 2));

  grabar(delegado, rampaEsperada(0, 300, 2), 2);
  delegado.reiniciarGrabacion();
  // Had the 300 old frames survived, the block would hold them followed by 180 new ones.
  grabar(delegado, rampaEsperada(1000, 480, 2), 2);
  ASSERT_EQ(transporte.grabados().size(), 1u);
  EXPECT_EQ(transporte.grabados()[0].muestras, rampaEsperada(1000, 480, 2));
}

TEST(DelegadoDeTransportePrueba, ListasQueNoSePuedenLeerSeRechazan) {
  // 480 stereo frames of 16-bit samples take 480 × 2 × 2 = 1920 bytes, so 1916 is one frame short.
  struct Lista {
    const char* nombre;
    std::uint32_t canales;
    std::uint32_t bytes;
    bool conDatos;
  };
  // 480 frames asked each time; the buffer holds room for 960 values.
  for (auto caso : {Lista{"tres canales", 3, 1920, true}, Lista{"sin canales", 0, 1920, true},
                    Lista{"sin datos", 2, 1920, false}, Lista{"corta", 2, 1916, true}}) {
    SCOPED_TRACE(caso.nombre);
    DelegadoDeTransporte delegado;
    TransporteDePrueba transporte;
    delegado.fijarTransporte(&transporte);
    std::vector<std::int16_t> datos(960, 5);
    pl::BuferDeSonido b{caso.canales, caso.bytes, caso.conDatos ? datos.data() : nullptr};
    std::uint32_t banderas = 0;
    EXPECT_NE(delegado.entregarDatosGrabados(banderas, {}, 1, 480, {{&b, 1}}), 0);
    EXPECT_TRUE(transporte.grabados().empty());
  }
  // No transport is set here, but that alone does not make playback fail: with a readable list it
  // returns 0 and silence. The error comes from the empty list.
  DelegadoDeTransporte delegado;
  std::uint32_t banderas = 0;
  pl::ListaDeBuferesDeSonido vacia;
  EXPECT_NE(delegado.entregarDatosGrabados(banderas, {}, 1, 480, vacia), 0);
  EXPECT_NE(delegado.obtenerDatosDeReproduccion(banderas, {}, 0, 480, vacia), 0);
}

}  // namespace
}  // namespace zv
