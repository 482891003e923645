/*
 * Tests compression sessions end to end: frames go in, and encoded samples, errors or
 * dropped-frame flags come back through a handler on another thread. The cases cover key frames
 * and parameter sets, properties, rate changes within a stream, simulated failures and
 * invalidation. One test drives the encoder directly, without a session. Simulated faults are
 * process-wide, so the fixture clears them after each of its tests.
 */
#include <gtest/gtest.h>

#include "Plataforma/Video/Compresor.h"
#include "Plataforma/Video/SesionDeCompresion.h"
#include "Plataforma/Video/SesionDeDescompresion.h"
#include "Plataforma/Video/SimulacionDeVideo.h"
#include "Plataforma/Video/ApoyoDeSesiones.h"

#include <atomic>
#include <future>

namespace pl = zv::plataforma;
namespace k = pl::claveDeCompresion;
using zv::pruebas::comprimir;
using zv::pruebas::esClave;
using zv::pruebas::sesionDePrueba;

namespace {

class SesionDeCompresion : public ::testing::Test {
 protected:
  void TearDown() override { pl::SimulacionDeVideo::restablecer(); }
};

// One codec setup. `bits` and `croma` are what the format description must report, where 1 stands
// for 4:2:0 and 3 for 4:4:4.
struct CasoDeCodec {
  pl::TipoDeCodec tipo;
  std::string_view perfil;
  std::uint32_t formato;
  int bits, croma;
};

class ClavesPorCodec : public SesionDeCompresion, public ::testing::WithParamInterface<CasoDeCodec> {};

// Key frames exactly where forced; every other frame marked not-sync; the
// parameter sets only in the format description.
TEST_P(ClavesPorCodec, ClavesSoloCuandoSeFuerzanYConjuntosEnElFormato) {
  const auto c = GetParam();
  auto s = sesionDePrueba(c.tipo, 96, 64, c.perfil);
  // Seven frames with index 4 forced, so the keys must be 0, which nobody asked for, and 4.
  const auto salidas = comprimir(*s, c.formato, 7, {4});
  ASSERT_EQ(salidas.size(), 7u);
  for (std::size_t i = 0; i < salidas.size(); ++i) {
    const auto& m = salidas[i].muestra;
    ASSERT_EQ(salidas[i].estado, 0);
    ASSERT_TRUE(m && m->datos() && m->formato());
    EXPECT_EQ(esClave(*m), i == 0 || i == 4) << i;
    EXPECT_NE(salidas[i].hilo, std::this_thread::get_id());
    EXPECT_EQ(m->tiempoDePresentacion(), pl::TiempoCM::crear(static_cast<std::int64_t>(i), 30));
    // Length-prefixed units, none of them a parameter set.
    const auto& d = m->datos()->datos();
    // Each unit is a 4-byte big-endian length and then that many bytes: 00 00 00 05 puts the next
    // unit 9 bytes on. The assertions inside must come before the type is read, because they prove
    // that its byte exists and that the loop moves forward.
    for (std::size_t p = 0; p < d.size();) {
      ASSERT_LE(p + 4, d.size());
      const std::size_t n = (std::size_t{d[p]} << 24) | (d[p + 1] << 16) | (d[p + 2] << 8) | d[p + 3];
      ASSERT_GT(n, 0u);
      ASSERT_LE(p + 4 + n, d.size());
      // H.264 keeps the type in the low five bits, where 7 and 8 are SPS and PPS. HEVC keeps it in
      // the six bits after the top one, where 32 to 34 are VPS, SPS and PPS.
      const int tipo = c.tipo == pl::TipoDeCodec::h264 ? (d[p + 4] & 0x1F) : ((d[p + 4] >> 1) & 0x3F);
      EXPECT_TRUE(c.tipo == pl::TipoDeCodec::h264 ? (tipo != 7 && tipo != 8) : (tipo < 32 || tipo > 34));
      p += 4 + n;
    }
  }
  const auto& f = *salidas[0].muestra->formato();
  EXPECT_EQ(f.tipo(), c.tipo);
  EXPECT_EQ(f.ancho(), 96);
  EXPECT_EQ(f.alto(), 64);
  EXPECT_EQ(f.bitsDeLuma(), c.bits);
  EXPECT_EQ(f.formatoDeCroma(), c.croma);
  EXPECT_EQ(f.conjuntos().size(), c.tipo == pl::TipoDeCodec::h264 ? 2u : 3u);
}

// The profile decides the coded chroma, not the input pixels: bgra input must come out as 4:2:0
// under the first profile and as 4:4:4 under hevcPrincipal444.
INSTANTIATE_TEST_SUITE_P(
    Codecs, ClavesPorCodec,
    ::testing::Values(CasoDeCodec{pl::TipoDeCodec::h264, pl::perfilYNivel::h264AltoRestringido, pl::formatoDePixel::bgra, 8, 1},
                      CasoDeCodec{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal, pl::formatoDePixel::v420, 8, 1},
                      CasoDeCodec{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal444, pl::formatoDePixel::bgra, 8, 3},
                      CasoDeCodec{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal44410, pl::formatoDePixel::l10r, 10, 3}));

TEST_F(SesionDeCompresion, PropiedadesQueNoAdmite) {
  // Created directly and not through `sesionDePrueba`, so no property has been set before the
  // checks.
  auto s = *pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::h264, {});
  EXPECT_EQ(s->fijarPropiedad(k::perfilYNivel, std::string(pl::perfilYNivel::hevcPrincipal)), pl::errorDeVideo::propiedadNoAdmitida);
  // The type of the value counts too: an integer is not taken for a boolean.
  EXPECT_EQ(s->fijarPropiedad(k::tiempoReal, std::int64_t{1}), pl::errorDeVideo::propiedadNoAdmitida);
  // Limits come as pairs of bytes and seconds, so a lone value is refused.
  EXPECT_EQ(s->fijarPropiedad(k::limitesDeTasa, std::vector<double>{1.0}), pl::errorDeVideo::propiedadNoAdmitida);
  EXPECT_EQ(s->fijarPropiedad("Inventada", true), pl::errorDeVideo::propiedadNoAdmitida);
  // The refused profile must leave nothing stored.
  EXPECT_FALSE(s->propiedad(k::perfilYNivel));
  EXPECT_EQ(s->fijarPropiedad(k::tasaMedia, std::int64_t{8'000'000}), 0);
  EXPECT_EQ(s->propiedad(k::tasaMedia), pl::ValorDePropiedadDeVideo(std::int64_t{8'000'000}));
}

// A screen whose every frame brings detail that no earlier frame had: a
// noisy patch over the synthetic desktop, redrawn each frame, so both rates
// below leave the encoder short of bits and the output follows the rate.
std::shared_ptr<pl::BuferDePixeles> pantallaConRuido(int ancho, int alto, std::uint32_t formato, int cuadro) {
  auto b = zv::pruebas::pantalla(ancho, alto, formato, cuadro);
  // The seed differs for each frame and starts from `cuadro + 1`, since xorshift never leaves
  // zero.
  std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(cuadro + 1);
  // Covers the middle half in each direction: rows 36 to 107 and columns 64 to 191 of a 256×144
  // picture.
  for (int f = alto / 4; f < alto * 3 / 4; ++f) {
    auto* fila = reinterpret_cast<std::uint32_t*>(b->direccion() + static_cast<std::size_t>(f) * b->bytesPorFila());
    for (int c = ancho / 4; c < ancho * 3 / 4; ++c) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      // Needs a format with one 32-bit word per pixel. The top two bits are kept, which are the
      // whole alpha of l10r, and the other 30 become noise.
      fila[c] = (fila[c] & 0xC0000000u) | (x & 0x3FFFFFFFu);
    }
  }
  return b;
}

class TasaPorCodec : public SesionDeCompresion, public ::testing::WithParamInterface<CasoDeCodec> {};

// The average rate and the data-rate limit change in the middle of a stream,
// down and up, without a new stream: the bytes per frame follow the rate, and
// the only key frame is the first.
TEST_P(TasaPorCodec, LaTasaCambiaEnPlenaSecuencia) {
  const auto c = GetParam();
  // At 30 frames per second a phase lasts two seconds, and only its second half is measured.
  constexpr int ancho = 256, alto = 144, porFase = 60, medidos = 30;
  auto s = sesionDePrueba(c.tipo, ancho, alto, c.perfil);
  struct Fase {
    std::int64_t kbps;
    double media = 0;
  };
  Fase fases[] = {{150}, {1500}, {150}};
  zv::pruebas::Recolector r;
  int cuadro = 0;
  for (auto& f : fases) {
    s->fijarPropiedad(k::tasaMedia, f.kbps * 1000);
    // The limit is 1.5 times the rate, in bytes per second: 150 kbit/s allows 28,125 bytes.
    s->fijarPropiedad(k::limitesDeTasa, std::vector<double>{f.kbps * 1000 * 1.5 * 0.125, 1.0});
    for (int i = 0; i < porFase; ++i, ++cuadro)
      ASSERT_EQ(s->codificarCuadro(pantallaConRuido(ancho, alto, c.formato, cuadro), pl::TiempoCM::crear(cuadro, 30),
                                   pl::TiempoCM::invalido(), {}, r.manejador()),
                0);
    // Finishing the phase before the next rate is set keeps its frames from being coded at the
    // wrong rate, so output n * 60 + i belongs to phase n.
    ASSERT_EQ(s->completarCuadros(), 0);
  }
  const auto salidas = r.salidas();
  ASSERT_EQ(salidas.size(), std::size(fases) * porFase);
  for (std::size_t i = 0; i < salidas.size(); ++i) {
    ASSERT_TRUE(salidas[i].muestra && salidas[i].muestra->datos()) << i;
    EXPECT_EQ(esClave(*salidas[i].muestra), i == 0) << i;
  }
  for (std::size_t n = 0; n < std::size(fases); ++n) {
    for (int i = porFase - medidos; i < porFase; ++i)
      fases[n].media += static_cast<double>(salidas[n * porFase + i].muestra->datos()->longitud()) / medidos;
    // Within half the rate either way over the second half of each phase:
    // both libraries take a second or so to climb to a higher rate.
    const double objetivo = static_cast<double>(fases[n].kbps) * 1000 / 8 / 30;
    EXPECT_GT(fases[n].media, objetivo * 0.5) << n;
    EXPECT_LT(fases[n].media, objetivo * 1.5) << n;
  }
  // The level in the parameter sets covers every rate the stream may take:
  // 5.2 (the level announced for the codec), not one for the first rate.
  const auto& formato = *salidas[0].muestra->formato();
  // H.264 writes the level times 10 and HEVC times 30, so 5.2 reads as 52 or 156.
  EXPECT_EQ(formato.nivel(), c.tipo == pl::TipoDeCodec::h264 ? 52 : 156);
  // And the stream still decodes, picture for picture.
  auto d = pl::SesionDeDescompresion::crear(salidas[0].muestra->formato(), {}, {.formatoDePixel = c.formato});
  ASSERT_TRUE(d.has_value());
  int decodificados = 0;
  // One decoder made from the first format must take all the samples, as the stream never
  // restarts. The counter is a plain int read right after the loop, so this relies on the handler
  // having run before each call returns.
  for (const auto& x : salidas)
    EXPECT_EQ((*d)->decodificarCuadro(x.muestra, 0,
                                      [&](pl::EstadoDeVideo e, std::uint32_t, std::shared_ptr<pl::BuferDePixeles> i,
                                          pl::TiempoCM, pl::TiempoCM) { decodificados += e == 0 && i; }),
              0);
  EXPECT_EQ(decodificados, static_cast<int>(salidas.size()));
}

// All cases use 32-bit pixels, because `pantallaConRuido` writes whole words. The HEVC main
// profile therefore takes bgra here and not v420.
INSTANTIATE_TEST_SUITE_P(
    Codecs, TasaPorCodec,
    ::testing::Values(CasoDeCodec{pl::TipoDeCodec::h264, pl::perfilYNivel::h264AltoRestringido, pl::formatoDePixel::bgra, 8, 1},
                      CasoDeCodec{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal, pl::formatoDePixel::bgra, 8, 1},
                      CasoDeCodec{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal444, pl::formatoDePixel::bgra, 8, 3},
                      CasoDeCodec{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal44410, pl::formatoDePixel::l10r, 10, 3}));

// Several rate changes before one picture: libx265 takes each only while its
// pending flush request differs, so the last one must still arrive.
TEST(CompresorX265, VariosCambiosDeTasaAntesDeUnCuadro) {
  pl::AjustesDelCompresor a;
  a.tipo = pl::TipoDeCodec::hevc;
  a.perfil = pl::PerfilDeCompresion::hevcPrincipal;
  a.ancho = 256;
  a.alto = 144;
  a.tiempoReal = true;
  a.reordenar = false;
  a.priorizarVelocidad = true;
  a.cuadrosPorSegundo = 30;
  // Changes the rate and its limit together, so the limit stays at 1.5 times the average in every
  // step.
  auto fijar = [&a](std::int64_t kbps) {
    a.tasaMedia = kbps * 1000;
    a.limiteBytes = static_cast<double>(kbps) * 1000 * 1.5 / 8;
    a.limiteSegundos = 1;
  };
  fijar(150);
  auto c = pl::Compresor::abrir(a);
  ASSERT_TRUE(c);
  // No picture is coded between the changes. The last rate is neither the highest nor the lowest,
  // so a lost change would show: staying at 3000 would aim at 12,500 bytes a frame and staying at
  // 600 at 2,500, both outside the accepted 3125 to 9375.
  for (const std::int64_t kbps : {600, 3000, 1500}) {
    fijar(kbps);
    ASSERT_TRUE(c->reconfigurar(a));
  }
  pl::ConversorDeColor conversor;
  double bytes = 0;
  for (int i = 0; i < 60; ++i) {
    const auto entrada = pantallaConRuido(256, 144, pl::formatoDePixel::bgra, i);
    // The picture is written straight into the encoder's own input, so this has to come before
    // each `comprimir`.
    ASSERT_TRUE(conversor.convertir(pl::imagenDe(*entrada), c->entrada()));
    std::optional<pl::Compresor::Salida> s;
    ASSERT_TRUE(c->comprimir(true, false, i, s));
    // With reordering off, each picture must give its output in the same call.
    ASSERT_TRUE(s);
    // The first second is left out while the encoder settles on the rate.
    if (i >= 30) bytes += static_cast<double>(s->tamano) / 30;
  }
  const double objetivo = 1500.0 * 1000 / 8 / 30;
  EXPECT_GT(bytes, objetivo * 0.5);
  EXPECT_LT(bytes, objetivo * 1.5);
}

TEST_F(SesionDeCompresion, SinHardwareNoHayCodificadorQueLoExija) {
  pl::SimulacionDeVideo::fijarHardwareDisponible(false);
  // Missing hardware is an error only for a caller that requires it. The same request without that
  // demand succeeds.
  EXPECT_EQ(pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::hevc, {.requiereHardware = true}).error(),
            pl::errorDeVideo::sinCodificador);
  EXPECT_TRUE(pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::hevc, {}).has_value());
  pl::SimulacionDeVideo::restablecer();
  // The fault is used up by one creation, so the next one works.
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::crearCompresion);
  EXPECT_FALSE(pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::hevc, {}).has_value());
  EXPECT_TRUE(pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::hevc, {}).has_value());
}

TEST_F(SesionDeCompresion, FallosInyectadosLleganAlManejador) {
  auto s = sesionDePrueba(pl::TipoDeCodec::h264, 64, 64);
  // The last argument is how many passes through the step go by before the fault strikes. Frame 0
  // fails while compressing and never reaches the later steps. Frame 1 is the pass both of them
  // let through, frame 2 is dropped, and so frame 3 is the second to reach the sample data and
  // loses it.
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::comprimir, 1, 0);
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::descartarCuadro, 1, 1);
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::datosDeMuestra, 1, 1);
  const auto v = comprimir(*s, pl::formatoDePixel::bgra, 4);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].estado, pl::errorDeVideo::fallaDelCodificador);
  EXPECT_FALSE(v[0].muestra);
  EXPECT_TRUE(v[1].muestra && v[1].muestra->datos());
  EXPECT_EQ(v[2].banderas, pl::cuadroDescartado);
  EXPECT_FALSE(v[2].muestra);
  ASSERT_TRUE(v[3].muestra);
  // The sample itself arrives, but without data, so a handler has to check both.
  EXPECT_FALSE(v[3].muestra->datos());

  // This step fails in the call itself, so the error is the return value and not something the
  // handler receives.
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::codificarCuadro);
  zv::pruebas::Recolector r;
  EXPECT_EQ(s->codificarCuadro(zv::pruebas::pantalla(64, 64, pl::formatoDePixel::bgra, 0), pl::TiempoCM::crear(0, 1),
                               pl::TiempoCM::invalido(), {}, r.manejador()),
            pl::errorDeVideo::fallaDelCodificador);
  // A buffer of another size is refused too.
  EXPECT_EQ(s->codificarCuadro(zv::pruebas::pantalla(32, 64, pl::formatoDePixel::bgra, 0), pl::TiempoCM::crear(0, 1),
                               pl::TiempoCM::invalido(), {}, r.manejador()),
            pl::errorDeVideo::parametro);
}

// Invalidation from inside a handler must not deadlock, and nothing runs
// after invalidation returns.
TEST_F(SesionDeCompresion, InvalidarDesdeElManejadorYDespues) {
  auto s = sesionDePrueba(pl::TipoDeCodec::h264, 64, 64);
  // Atomic because the handler adds to it on another thread.
  std::atomic<int> llamadas = 0;
  std::promise<void> hecho;
  // The handler captures this copy by value, which keeps the session alive while it invalidates
  // it.
  auto sesion = s;
  ASSERT_EQ(s->codificarCuadro(zv::pruebas::pantalla(64, 64, pl::formatoDePixel::bgra, 0), pl::TiempoCM::crear(0, 1),
                               pl::TiempoCM::invalido(), {},
                               [&, sesion](pl::EstadoDeVideo, std::uint32_t, std::shared_ptr<pl::MuestraComprimida>) {
                                 ++llamadas;
                                 sesion->invalidar();
                                 hecho.set_value();
                               }),
            0);
  // The promise is set only after `invalidar` has returned inside the handler, so a deadlock there
  // would hang the test at this point.
  hecho.get_future().wait();
  EXPECT_EQ(s->codificarCuadro(zv::pruebas::pantalla(64, 64, pl::formatoDePixel::bgra, 1), pl::TiempoCM::crear(1, 1),
                               pl::TiempoCM::invalido(), {},
                               [&](pl::EstadoDeVideo, std::uint32_t, std::shared_ptr<pl::MuestraComprimida>) { ++llamadas; }),
            pl::errorDeVideo::sesionInvalida);
  // A repeated invalidation must be accepted. The count stays at 1 because the refused frame never
  // calls its handler.
  s->invalidar();
  EXPECT_EQ(llamadas, 1);
}

}  // namespace
