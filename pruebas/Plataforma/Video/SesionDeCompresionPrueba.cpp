#include <gtest/gtest.h>

#include "Plataforma/Video/SesionDeCompresion.h"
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
    for (std::size_t p = 0; p < d.size();) {
      ASSERT_LE(p + 4, d.size());
      const std::size_t n = (std::size_t{d[p]} << 24) | (d[p + 1] << 16) | (d[p + 2] << 8) | d[p + 3];
      ASSERT_GT(n, 0u);
      ASSERT_LE(p + 4 + n, d.size());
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

INSTANTIATE_TEST_SUITE_P(
    Codecs, ClavesPorCodec,
    ::testing::Values(CasoDeCodec{pl::TipoDeCodec::h264, pl::perfilYNivel::h264AltoRestringido, pl::formatoDePixel::bgra, 8, 1},
                      CasoDeCodec{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal, pl::formatoDePixel::v420, 8, 1},
                      CasoDeCodec{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal444, pl::formatoDePixel::bgra, 8, 3},
                      CasoDeCodec{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal44410, pl::formatoDePixel::l10r, 10, 3}));

TEST_F(SesionDeCompresion, PropiedadesQueNoAdmite) {
  auto s = *pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::h264, {});
  EXPECT_EQ(s->fijarPropiedad(k::perfilYNivel, std::string(pl::perfilYNivel::hevcPrincipal)), pl::errorDeVideo::propiedadNoAdmitida);
  EXPECT_EQ(s->fijarPropiedad(k::tiempoReal, std::int64_t{1}), pl::errorDeVideo::propiedadNoAdmitida);
  EXPECT_EQ(s->fijarPropiedad(k::limitesDeTasa, std::vector<double>{1.0}), pl::errorDeVideo::propiedadNoAdmitida);
  EXPECT_EQ(s->fijarPropiedad("Inventada", true), pl::errorDeVideo::propiedadNoAdmitida);
  EXPECT_FALSE(s->propiedad(k::perfilYNivel));
  EXPECT_EQ(s->fijarPropiedad(k::tasaMedia, std::int64_t{8'000'000}), 0);
  EXPECT_EQ(s->propiedad(k::tasaMedia), pl::ValorDePropiedad(std::int64_t{8'000'000}));
}

// libx265 3.5 keeps its first rate (its reconfiguration does not reach the
// rate control in zero-latency mode), so this holds for H.264 only.
TEST_F(SesionDeCompresion, LaTasaMediaCambiaEnPlenaSecuencia) {
  auto s = sesionDePrueba(pl::TipoDeCodec::h264, 256, 144);
  s->fijarPropiedad(k::tasaMedia, std::int64_t{3'000'000});
  s->fijarPropiedad(k::limitesDeTasa, std::vector<double>{562'500.0, 1.0});
  // Key frames, forced on both sides of the change, carry the rate.
  const auto altos = comprimir(*s, pl::formatoDePixel::bgra, 3, {2});
  s->fijarPropiedad(k::tasaMedia, std::int64_t{60'000});
  s->fijarPropiedad(k::limitesDeTasa, std::vector<double>{11'250.0, 1.0});
  const auto bajos = comprimir(*s, pl::formatoDePixel::bgra, 3, {2}, 3);
  EXPECT_FALSE(esClave(*bajos[0].muestra));  // no new stream for a rate change
  EXPECT_LT(bajos[2].muestra->datos()->longitud() * 5, altos[2].muestra->datos()->longitud() * 4);
}

TEST_F(SesionDeCompresion, SinHardwareNoHayCodificadorQueLoExija) {
  pl::SimulacionDeVideo::fijarHardwareDisponible(false);
  EXPECT_EQ(pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::hevc, {.requiereHardware = true}).error(),
            pl::errorDeVideo::sinCodificador);
  EXPECT_TRUE(pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::hevc, {}).has_value());
  pl::SimulacionDeVideo::restablecer();
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::crearCompresion);
  EXPECT_FALSE(pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::hevc, {}).has_value());
  EXPECT_TRUE(pl::SesionDeCompresion::crear(64, 64, pl::TipoDeCodec::hevc, {}).has_value());
}

TEST_F(SesionDeCompresion, FallosInyectadosLleganAlManejador) {
  auto s = sesionDePrueba(pl::TipoDeCodec::h264, 64, 64);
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
  EXPECT_FALSE(v[3].muestra->datos());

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
  std::atomic<int> llamadas = 0;
  std::promise<void> hecho;
  auto sesion = s;
  ASSERT_EQ(s->codificarCuadro(zv::pruebas::pantalla(64, 64, pl::formatoDePixel::bgra, 0), pl::TiempoCM::crear(0, 1),
                               pl::TiempoCM::invalido(), {},
                               [&, sesion](pl::EstadoDeVideo, std::uint32_t, std::shared_ptr<pl::MuestraComprimida>) {
                                 ++llamadas;
                                 sesion->invalidar();
                                 hecho.set_value();
                               }),
            0);
  hecho.get_future().wait();
  EXPECT_EQ(s->codificarCuadro(zv::pruebas::pantalla(64, 64, pl::formatoDePixel::bgra, 1), pl::TiempoCM::crear(1, 1),
                               pl::TiempoCM::invalido(), {},
                               [&](pl::EstadoDeVideo, std::uint32_t, std::shared_ptr<pl::MuestraComprimida>) { ++llamadas; }),
            pl::errorDeVideo::sesionInvalida);
  s->invalidar();
  EXPECT_EQ(llamadas, 1);
}

}  // namespace
