/*
 * Compresses small generated pictures and feeds the samples to a decompression session, then
 * checks what its handler reports. One group covers the output of each codec and format pair; the
 * others cover refused samples, injected failures, invalidation and the hardware switch. A session
 * is built from the format description that a compressed sample carries, so every test compresses
 * first.
 */
#include <gtest/gtest.h>

#include "Plataforma/Video/ApoyoDeSesiones.h"
#include "Plataforma/Video/SesionDeDescompresion.h"

namespace pl = zv::plataforma;
using zv::pruebas::comprimir;
using zv::pruebas::sesionDePrueba;

namespace {

class SesionDeDescompresion : public ::testing::Test {
 protected:
  // Injected failures and the hardware switch are set through static calls, so without this reset
  // they could leak into the next test.
  void TearDown() override { pl::SimulacionDeVideo::restablecer(); }

  struct Decodificado {
    pl::EstadoDeVideo estado;
    std::uint32_t banderas;
    std::shared_ptr<pl::BuferDePixeles> imagen;
  };
  // The handler appends to a local vector, so it must have run before decodificarCuadro returns. A
  // bad return status is recorded without stopping, and the remaining samples are still decoded.
  static std::vector<Decodificado> decodificar(pl::SesionDeDescompresion& s,
                                               const std::vector<zv::pruebas::Salida>& salidas) {
    std::vector<Decodificado> r;
    for (const auto& x : salidas) {
      // The outer `e` is the status of the call; the handler's own `e` is the status of the
      // decoding, and they can differ.
      const auto e = s.decodificarCuadro(x.muestra, 0,
                                         [&](pl::EstadoDeVideo e, std::uint32_t b, std::shared_ptr<pl::BuferDePixeles> i,
                                             pl::TiempoCM, pl::TiempoCM) { r.push_back({e, b, std::move(i)}); });
      EXPECT_EQ(e, 0);
    }
    return r;
  }
};

struct Caso {
  // `entrada` is the pixel format given to the encoder, `salida` the one asked of the decoder.
  pl::TipoDeCodec tipo;
  std::string_view perfil;
  std::uint32_t entrada, salida;
  double psnrMinimo;
};

class DecodificaCadaFormato : public SesionDeDescompresion, public ::testing::WithParamInterface<Caso> {};

// Each picture comes out synchronously, in the asked format and size, close
// to what went in.
TEST_P(DecodificaCadaFormato, CadaCuadroSaleEnElFormatoPedido) {
  const auto c = GetParam();
  auto comp = sesionDePrueba(c.tipo, 160, 96, c.perfil);
  const auto salidas = comprimir(*comp, c.entrada, 3);
  ASSERT_EQ(salidas.size(), 3u);
  auto s = pl::SesionDeDescompresion::crear(salidas[0].muestra->formato(), {}, {.formatoDePixel = c.salida});
  ASSERT_TRUE(s.has_value());
  const auto d = decodificar(**s, salidas);
  ASSERT_EQ(d.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(d[i].estado, 0);
    ASSERT_TRUE(d[i].imagen);
    EXPECT_EQ(d[i].imagen->formato(), c.salida);
    EXPECT_EQ(d[i].imagen->ancho(), 160);
    EXPECT_EQ(d[i].imagen->alto(), 96);
    // The reference is drawn again from the same size, format and index, so outputs must keep the
    // order of the inputs. In the h264 case it is BGRA against a v420 result.
    EXPECT_GT(zv::pruebas::psnr(*zv::pruebas::pantalla(160, 96, c.entrada, i), *d[i].imagen), c.psnrMinimo) << i;
  }
}

// The 4:4:4 profiles must reach 30 dB instead of 24, which allows about a quarter of the mean
// squared error.
INSTANTIATE_TEST_SUITE_P(
    Formatos, DecodificaCadaFormato,
    ::testing::Values(Caso{pl::TipoDeCodec::h264, {}, pl::formatoDePixel::bgra, pl::formatoDePixel::v420, 24},
                      Caso{pl::TipoDeCodec::hevc, {}, pl::formatoDePixel::bgra, pl::formatoDePixel::bgra, 24},
                      Caso{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal444, pl::formatoDePixel::bgra,
                           pl::formatoDePixel::bgra, 30},
                      Caso{pl::TipoDeCodec::hevc, pl::perfilYNivel::hevcPrincipal44410, pl::formatoDePixel::l10r,
                           pl::formatoDePixel::l10r, 30}));

TEST_F(SesionDeDescompresion, RechazaDatosMalFormadosYFallaDondeSeInyecta) {
  auto comp = sesionDePrueba(pl::TipoDeCodec::hevc, 64, 64);
  const auto salidas = comprimir(*comp, pl::formatoDePixel::bgra, 2);
  const auto formato = salidas[0].muestra->formato();
  auto s = *pl::SesionDeDescompresion::crear(formato, {}, {});
  std::vector<std::pair<pl::EstadoDeVideo, bool>> vistos;
  auto manejador = [&](pl::EstadoDeVideo e, std::uint32_t, std::shared_ptr<pl::BuferDePixeles> i, pl::TiempoCM,
                       pl::TiempoCM) { vistos.push_back({e, i != nullptr}); };

  // A length that runs past the data.
  auto datos = salidas[0].muestra->datos()->datos();
  // This is the high byte of the length: with a four-byte prefix it now claims at least
  // 0x7F000000, some 2.1 billion bytes.
  datos[0] = 0x7F;
  auto mala = *pl::MuestraComprimida::crear(pl::BloqueDeDatos::conDatos(datos), formato, 1, {});
  EXPECT_EQ(s->decodificarCuadro(mala, 0, manejador), pl::errorDeVideo::datosDefectuosos);
  EXPECT_TRUE(vistos.empty());

  // The three steps fail differently: the first in the return value without reaching the handler,
  // the second as a status given to the handler, the third as status 0 with a null image. A caller
  // therefore has to check the image as well as the status.
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::decodificarCuadro);
  EXPECT_EQ(s->decodificarCuadro(salidas[0].muestra, 0, manejador), pl::errorDeVideo::datosDefectuosos);
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::decodificar);
  EXPECT_EQ(s->decodificarCuadro(salidas[0].muestra, 0, manejador), 0);
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::imagenDecodificada);
  EXPECT_EQ(s->decodificarCuadro(salidas[1].muestra, 0, manejador), 0);
  // Four calls were made so far, but just the last two reached the handler.
  ASSERT_EQ(vistos.size(), 2u);
  EXPECT_EQ(vistos[0], std::make_pair(pl::errorDeVideo::fallaDelDecodificador, false));
  EXPECT_EQ(vistos[1], std::make_pair(pl::EstadoDeVideo{0}, false));

  s->invalidar();
  EXPECT_EQ(s->decodificarCuadro(salidas[0].muestra, 0, manejador), pl::errorDeVideo::sesionInvalida);
}

TEST_F(SesionDeDescompresion, ElDecodificadorPorHardwareDependeDelInterruptor) {
  auto comp = sesionDePrueba(pl::TipoDeCodec::hevc, 64, 64);
  const auto formato = comprimir(*comp, pl::formatoDePixel::bgra, 1)[0].muestra->formato();
  pl::SimulacionDeVideo::fijarHardwareDisponible(false);
  EXPECT_EQ(pl::SesionDeDescompresion::crear(formato, {.requiereHardware = true}, {}).error(),
            pl::errorDeVideo::sinDecodificador);
  // Hardware is still unavailable here; a session that does not require it is created anyway,
  // which also shows that the next failure comes from the injection.
  EXPECT_TRUE(pl::SesionDeDescompresion::crear(formato, {}, {}).has_value());
  pl::SimulacionDeVideo::fallar(pl::PasoDeVideo::crearDescompresion);
  EXPECT_FALSE(pl::SesionDeDescompresion::crear(formato, {}, {}).has_value());
}

}  // namespace
