/*
 * Checks which video formats the encoder and decoder factories announce, which codec a description
 * maps to, and the probe that decides whether full-colour HEVC can be offered for decoding. The
 * factories are short-lived objects, but the requested colour, the set of live encoders and the
 * probe's answer belong to the process. That is why the fixture restores the colour after a test
 * and the case without hardware runs in a child process. The last tests take the probe's built-in
 * samples apart and feed it altered ones.
 */
#include <gtest/gtest.h>

#include "Nucleo/Medios/CodificadorVT.h"
#include "Nucleo/Medios/DecodificadorVT.h"
#include "Nucleo/Medios/FabricaDeCodificadores.h"
#include "Nucleo/Medios/FabricaDeDecodificadores.h"
#include "Nucleo/Medios/SondaDeColor.h"
#include "Nucleo/Medios/UnidadesNAL.h"
#include "Nucleo/Medios/ApoyoDeCodecs.h"
#include "Plataforma/Cripto/Base64.h"
#include "Plataforma/Video/DescripcionDeFormato.h"

namespace pl = zv::plataforma;
using zv::CodecDeVideo;
using F = webrtc::SdpVideoFormat;

namespace {

class Fabricas : public zv::pruebas::PruebaDeCodecs {
 protected:
  // The requested colour is static and would carry over to the next test, where it could remove
  // the full-colour format from the list.
  void TearDown() override {
    zv::FabricaDeDecodificadores::fijarColorPedido(zv::Preferencias::Color::automatico);
    PruebaDeCodecs::TearDown();
  }
};

// This and the next format differ in profile-id alone: 4 is full colour, 1 is main. The lists
// below are compared in order, so the position of a format is checked too.
const F completo("H265", {{"level-id", "156"}, {"profile-id", "4"}, {"tier-flag", "0"}, {"tx-mode", "SRST"}});
const F principal("H265", {{"level-id", "156"}, {"profile-id", "1"}, {"tier-flag", "0"}, {"tx-mode", "SRST"}});
const F h264("H264", {{"profile-level-id", "640c34"}, {"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}});

TEST_F(Fabricas, CodecsAnunciadosPorElAnfitrion) {
  EXPECT_EQ(zv::FabricaDeCodificadores().GetSupportedFormats(), (std::vector<F>{completo, principal, h264}));
}

// The codec name is matched without regard to case, but the parameter key is not: "Profile-Id" is
// ignored. A profile-id of "2", or none at all, falls back to plain hevc; only "4" gives
// hevcCompleto.
TEST_F(Fabricas, CodecParaCadaDescripcion) {
  struct Caso {
    F descripcion;
    std::optional<CodecDeVideo> codec;
  };
  const Caso casos[] = {
      {F("h264"), CodecDeVideo::h264},
      {F("h265", {{"profile-id", "4"}}), CodecDeVideo::hevcCompleto},
      {F("H265"), CodecDeVideo::hevc},
      {F("H265", {{"profile-id", "1"}}), CodecDeVideo::hevc},
      {F("H265", {{"profile-id", "2"}}), CodecDeVideo::hevc},
      {F("H265", {{"Profile-Id", "4"}}), CodecDeVideo::hevc},
      {F("VP8"), std::nullopt},
      {F("AV1"), std::nullopt},
      {F(""), std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(zv::codecPara(c.descripcion), c.codec) << c.descripcion.ToString();
}

TEST_F(Fabricas, CrearCodificadoresYRegistrarLaPeticion) {
  zv::FabricaDeCodificadores f;
  EXPECT_TRUE(f.CreateVideoEncoder(completo));
  EXPECT_FALSE(f.CreateVideoEncoder(F("VP8")));
  EXPECT_FALSE(f.CreateVideoEncoder(F("")));
  EXPECT_TRUE(registro.contiene(
      "WebRTC pide codificador H265 [\"level-id\": \"156\", \"profile-id\": \"4\", \"tier-flag\": \"0\", \"tx-mode\": \"SRST\"]"));
  // The request is logged even when it is refused, and an empty parameter map is written as [:].
  EXPECT_TRUE(registro.contiene("WebRTC pide codificador VP8 [:]"));
  EXPECT_TRUE(registro.contiene("WebRTC pide codificador  [:]"));
}

TEST_F(Fabricas, PedirCuadroCompletoLlegaATodosLosVivos) {
  zv::FabricaDeCodificadores::pedirCuadroCompleto();  // none alive: nothing happens
  // Made directly and not through a factory: being alive is enough to receive the request.
  auto a = zv::CodificadorVT::crear(CodecDeVideo::hevc);
  auto b = zv::CodificadorVT::crear(CodecDeVideo::h264);
  zv::FabricaDeCodificadores::pedirCuadroCompleto();
  // The request is left as a mark in the encoder's state, read here before any frame is encoded.
  EXPECT_TRUE(a->estado().forzarClave);
  EXPECT_TRUE(b->estado().forzarClave);
}

TEST_F(Fabricas, ElColorPedidoDecideElHevcCompleto) {
  // A precondition: if the probe said no, the loop below would fail for a reason that has nothing
  // to do with the colour.
  ASSERT_TRUE(zv::SondaDeColor::decodificaCompleto());
  using C = zv::Preferencias::Color;
  for (auto c : {C::automatico, C::alto, C::maximo}) {
    zv::FabricaDeDecodificadores::fijarColorPedido(c);
    EXPECT_EQ(zv::FabricaDeDecodificadores().GetSupportedFormats(), (std::vector<F>{completo, principal, h264}));
  }
  // Of the four colours tried, this one drops the full format although the decoder could handle
  // it.
  zv::FabricaDeDecodificadores::fijarColorPedido(C::bueno);
  EXPECT_EQ(zv::FabricaDeDecodificadores().GetSupportedFormats(), (std::vector<F>{principal, h264}));
}

// The probe runs once per process, so a Mac without a 4:4:4 decoder is a
// process of its own.
TEST_F(Fabricas, SinDecodificador444SoloDosCodecs) {
  // This style runs the test program again for the child, so its statics start fresh. A plain fork
  // would inherit a probe answer already stored by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto sinHardware = [] {
    // Has to come before anything asks the probe, because its first answer is kept.
    pl::SimulacionDeVideo::fijarHardwareDisponible(false);
    // The highest colour is requested so that the missing format can be due to the hardware alone.
    zv::FabricaDeDecodificadores::fijarColorPedido(zv::Preferencias::Color::maximo);
    const bool dos = zv::FabricaDeDecodificadores().GetSupportedFormats() == std::vector<F>{principal, h264};
    // The exit code carries the result to the parent: 0 when both conditions hold, 1 otherwise.
    std::exit(dos && !zv::SondaDeColor::decodificaCompleto10() ? 0 : 1);
  };
  EXPECT_EXIT(sinHardware(),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Fabricas, CrearDecodificadores) {
  zv::FabricaDeDecodificadores f;
  auto d = f.CreateVideoDecoder(h264);
  ASSERT_TRUE(d);
  // codec() is not part of WebRTC's decoder interface, hence the cast, which relies on the factory
  // building this class.
  EXPECT_EQ(static_cast<zv::DecodificadorVT&>(*d).codec(), CodecDeVideo::h264);
  auto c = f.CreateVideoDecoder(completo);
  EXPECT_EQ(static_cast<zv::DecodificadorVT&>(*c).codec(), CodecDeVideo::hevcCompleto);
  EXPECT_FALSE(f.CreateVideoDecoder(F("VP9")));
  EXPECT_TRUE(registro.contiene("WebRTC pide decodificador VP9 [:]"));
}

TEST_F(Fabricas, LasMuestrasDeLaSondaTienenLaEstructuraEsperada) {
  for (auto [muestra, bits] : {std::pair{zv::SondaDeColor::muestra8, 8}, std::pair{zv::SondaDeColor::muestra10, 10}}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(muestra.find('='), std::string_view::npos);
    // Decode the base64 the same way the probe does, through a probe with a wrong
    // format first: it must still be valid text.
    std::string relleno(muestra);
    while (relleno.size() % 4) relleno += '=';
    // The samples are stored without padding, so '=' is added first until the length is a multiple
    // of four; a length of 4n + 2 gets two.
    const auto bytes = pl::desdeBase64(relleno).value();
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0, 1}));
    const auto unidades = zv::UnidadesNAL::desdeAnnexB(bytes);
    ASSERT_EQ(unidades.size(), 5u);
    std::vector<int> tipos;
    // In HEVC the type is the six bits after the top bit of the first byte: 0x40 gives (0x40 >> 1)
    // & 0x3F = 32.
    for (const auto& u : unidades) tipos.push_back((u[0] >> 1) & 0x3F);
    // VPS, SPS, PPS, a prefix SEI and an IDR slice. The first three go into the format below; the
    // other two do not.
    EXPECT_EQ(tipos, (std::vector<int>{32, 33, 34, 39, 20}));
    EXPECT_EQ(unidades[0].size(), 23u);
    EXPECT_EQ(unidades[2].size(), 8u);
    auto f = pl::DescripcionDeFormato::crearDesdeConjuntosHEVC({unidades[0], unidades[1], unidades[2]}, 4);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ((*f)->perfil(), 4);
    EXPECT_EQ((*f)->nivel(), 30);
    // In HEVC a chroma format of 3 is 4:4:4, the property the probe exists to test.
    EXPECT_EQ((*f)->formatoDeCroma(), 3);
    EXPECT_EQ((*f)->bitsDeLuma(), bits);
    EXPECT_EQ((*f)->bitsDeCroma(), bits);
    EXPECT_EQ((*f)->ancho(), 128);
    EXPECT_EQ((*f)->alto(), 64);
    EXPECT_EQ(unidades[1][2] >> 5, 0);  // general_profile_space 0, main tier
  }
}

TEST_F(Fabricas, LaSondaFallaAnteMuestrasMalas) {
  // Both intact samples pass first, so the refusals that follow are due to what was altered.
  EXPECT_TRUE(zv::SondaDeColor::probarDecodificacion(zv::SondaDeColor::muestra8, pl::formatoDePixel::bgra));
  EXPECT_TRUE(zv::SondaDeColor::probarDecodificacion(zv::SondaDeColor::muestra10, pl::formatoDePixel::l10r));
  EXPECT_FALSE(zv::SondaDeColor::probarDecodificacion("esto no es base64!", pl::formatoDePixel::bgra));
  // Rebuild the 8-bit sample with two parameter sets, and with four.
  std::string relleno(zv::SondaDeColor::muestra8);
  while (relleno.size() % 4) relleno += '=';
  auto u = zv::UnidadesNAL::desdeAnnexB(pl::desdeBase64(relleno).value());
  auto base64 = [](const std::vector<zv::UnidadesNAL::Unidad>& unidades) {
    return pl::aBase64(zv::UnidadesNAL::aAnnexB(unidades));
  };
  // Without u[2] two sets remain, and repeating u[1] in the next line makes four. The probe wants
  // exactly three.
  EXPECT_FALSE(zv::SondaDeColor::probarDecodificacion(base64({u[0], u[1], u[3], u[4]}), pl::formatoDePixel::bgra));
  EXPECT_FALSE(zv::SondaDeColor::probarDecodificacion(base64({u[0], u[1], u[1], u[2], u[3], u[4]}), pl::formatoDePixel::bgra));
  EXPECT_TRUE(zv::SondaDeColor::probarDecodificacion(base64(u), pl::formatoDePixel::bgra));  // padded text is fine
  pl::SimulacionDeVideo::fijarHardwareDisponible(false);
  // The same sample passed at the start of the test: this call tries the decoder again and does
  // not reuse a stored answer.
  EXPECT_FALSE(zv::SondaDeColor::probarDecodificacion(zv::SondaDeColor::muestra8, pl::formatoDePixel::bgra));
}

}  // namespace
