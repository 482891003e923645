/*
 * Checks the byte layout of the small protocol records and that reading those bytes back gives an
 * equal record. escrito and leido are the two halves of each round trip: one serialises into a
 * fresh buffer, the other parses from the start of one. Most expected bytes are put together by
 * hand from b, u16, f32 and their kin, so a change of field order or width fails here. Cut input,
 * unknown values and text that is not UTF-8 must give their own error instead of a record.
 */
#include <gtest/gtest.h>

#include <string>

#include "BytesDePrueba.h"
#include "Nucleo/Protocolo/AppDeLaMac.h"
#include "Nucleo/Protocolo/ArchivoOfrecido.h"
#include "Nucleo/Protocolo/CampoDeTexto.h"
#include "Nucleo/Protocolo/DistribucionDelTeclado.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Nucleo/Protocolo/ResultadoDelDictado.h"
#include "Nucleo/Protocolo/TextoUnicode.h"

using namespace zv;
using namespace zv::pruebas;

namespace {

template <class R>
Bytes escrito(const R& r) {
  Bytes en;
  r.escribir(en);
  return en;
}

// Does not look at what the reader left unread: bytes after the record go unnoticed.
template <class R>
std::expected<R, ErrorDeProtocolo> leido(const Bytes& bytes) {
  LectorDeMensaje l(bytes);
  return R::leer(l);
}

TEST(RegistrosPrueba, CampoDeTextoNinguno) {
  const auto campo = CampoDeTexto::ninguno(1512, 982);
  const Bytes bytes = escrito(campo);
  // Type and flags take 2 bytes, the two absent rectangles 16 zero bytes each, the size two
  // floats: 2 + 32 + 8 = 42.
  EXPECT_EQ(bytes, b({0, 0}) + ceros(32) + f32(1512) + f32(982));
  EXPECT_EQ(bytes.size(), 42u);
  EXPECT_EQ(leido<CampoDeTexto>(bytes), campo);
}

TEST(RegistrosPrueba, LasBanderasDecidenQueRectangulosHay) {
  const CampoDeTexto soloCursor{CampoDeTexto::Tipo::seguro, RectanguloEnPuntos{1, 2, 3, 4}, std::nullopt, 800, 600};
  const Bytes bytes = escrito(soloCursor);
  // Flag bit 0 stands for the cursor. The absent frame still takes its 16 bytes, so later fields
  // keep their offsets.
  EXPECT_EQ(bytes, b({2, 1}) + f32(1) + f32(2) + f32(3) + f32(4) + ceros(16) + f32(800) + f32(600));

  // The floats of an absent frame are dropped whatever they hold.
  Bytes conBasura = bytes;
  // Bytes 18 to 33 are the frame: type and flags fill 0 and 1, the cursor 2 to 17.
  for (std::size_t i = 18; i < 34; ++i) conBasura[i] = 0x41;
  EXPECT_EQ(leido<CampoDeTexto>(conBasura), soloCursor);

  Bytes todasLasBanderas = conBasura;
  // Flag bits without a meaning are ignored, and the same 0x41 bytes now count as the frame.
  todasLasBanderas[1] = 0xFF;
  const auto ambos = leido<CampoDeTexto>(todasLasBanderas);
  ASSERT_TRUE(ambos);
  EXPECT_TRUE(ambos->cursor && ambos->marco);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ambos->marco->x), 0x41414141u);

  EXPECT_EQ(leido<CampoDeTexto>(Bytes(bytes.begin(), bytes.end() - 1)).error(), ErrorDeProtocolo::incompleto);
  Bytes tipoTres = bytes;
  tipoTres[0] = 3;
  EXPECT_EQ(leido<CampoDeTexto>(tipoTres).error(), ErrorDeProtocolo::valorInvalido);
}

TEST(RegistrosPrueba, UnaDistribucionLargaMandaSus255PrimerasTeclas) {
  DistribucionDelTeclado d{"Español – ISO", {}};
  for (int i = 0; i < 300; ++i) d.teclas.push_back({static_cast<std::uint16_t>(i), "a", "A", "", ""});
  const Bytes bytes = escrito(d);
  const std::size_t nombre = std::string("Español – ISO").size();
  // The count follows the name and the two bytes before it. It is one byte wide, so 300 keys are
  // written as 255.
  EXPECT_EQ(bytes[2 + nombre], 255);
  const auto leida = leido<DistribucionDelTeclado>(bytes);
  ASSERT_TRUE(leida);
  ASSERT_EQ(leida->teclas.size(), 255u);
  // Codes run from 0, so 254 at the end shows that the first 255 were kept.
  EXPECT_EQ(leida->teclas.back().codigo, 254);
  EXPECT_EQ(leida->nombre, d.nombre);
}

TEST(RegistrosPrueba, UnTextoDeTeclaSeCortaA255Bytes) {
  const TeclaDeLaDistribucion tecla{12, std::string(300, 'q'), "Q", "\xC5\x93", "\xC5\x92"};
  const Bytes bytes = escrito(tecla);
  EXPECT_EQ(bytes, u16(12) + b({255}) + t(std::string(255, 'q')) + b({1, 'Q', 2, 0xC5, 0x93, 2, 0xC5, 0x92}));
  auto corta = tecla;
  corta.sinModificador.resize(255);
  EXPECT_EQ(leido<TeclaDeLaDistribucion>(bytes), corta);
}

TEST(RegistrosPrueba, UnNombreDeArchivoLargoSeCortaSinRomperUnCaracter) {
  // Byte 65535 falls inside a two-byte ñ: the whole ñ is left out.
  const std::string nombre = std::string(65534, 'a') + "\xC3\xB1" + "resto.txt";
  const ArchivoOfrecido archivo{nombre, 1234};
  const Bytes bytes = escrito(archivo);
  // The size goes first, in 8 bytes, then a two-byte length and the name.
  EXPECT_EQ(bytes.size(), 8u + 2 + 65534);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10), u64(1234) + u16(65534));
  const auto leido_ = leido<ArchivoOfrecido>(bytes);
  ASSERT_TRUE(leido_);
  EXPECT_EQ(leido_->nombre, std::string(65534, 'a'));
  EXPECT_TRUE(esUtf8Valido(leido_->nombre));

  // Exactly 65535 bytes, the most a u16 length can state, are kept whole.
  const ArchivoOfrecido justo{std::string(65535, 'b'), 1};
  EXPECT_EQ(escrito(justo).size(), 8u + 2 + 65535);
}

TEST(RegistrosPrueba, AppDeLaMac) {
  const AppDeLaMac app{"org.ejemplo.baul", "Baules"};
  const Bytes bytes = escrito(app);
  EXPECT_EQ(bytes, u16(16) + t("org.ejemplo.baul") + u16(6) + t("Baules"));
  EXPECT_EQ(leido<AppDeLaMac>(bytes), app);
  EXPECT_EQ(leido<AppDeLaMac>(u16(1) + b({0xFF}) + u16(0)).error(), ErrorDeProtocolo::textoInvalido);
  // The second length promises two bytes and one follows.
  EXPECT_EQ(leido<AppDeLaMac>(u16(1) + t("a") + u16(2) + t("b")).error(), ErrorDeProtocolo::incompleto);
}

TEST(RegistrosPrueba, LosCasosDelDictadoYDelCampo) {
  EXPECT_EQ(desdeValorCrudo<ResultadoDelDictado>(3), ResultadoDelDictado::fallo);
  EXPECT_EQ(desdeValorCrudo<ResultadoDelDictado>(4), std::nullopt);
  EXPECT_EQ(desdeValorCrudo<CampoDeTexto::Tipo>(2), CampoDeTexto::Tipo::seguro);
  EXPECT_EQ(desdeValorCrudo<CampoDeTexto::Tipo>(3), std::nullopt);
}

}  // namespace
