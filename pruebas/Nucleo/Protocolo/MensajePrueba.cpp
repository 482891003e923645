/*
 * Checks the byte format of Mensaje in both directions: codificado must give exact bytes, and
 * decodificando must give an equal message or a specific ErrorDeProtocolo. A message is one tag
 * byte followed by its fields, with integers sent high byte first. Three tests walk the shared
 * samples from muestrasDeMensaje, whole, cut short and with extra bytes. The others use their own
 * small cases for malformed text, invalid values, length limits and capability bits.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "BytesDePrueba.h"
#include "MuestrasDeMensaje.h"
#include "Nucleo/Protocolo/Mensaje.h"

using namespace zv;
using namespace zv::pruebas;
using M = Mensaje;

namespace {

TEST(MensajePrueba, CadaTipoConSusBytesDeIdaYVuelta) {
  std::set<std::uint8_t> etiquetas;
  for (const auto& m : muestrasDeMensaje()) {
    SCOPED_TRACE(m.nombre);
    etiquetas.insert(m.mensaje.etiqueta());
    EXPECT_EQ(hex(m.mensaje.codificado()), hex(m.bytes));
    const auto leido = Mensaje::decodificando(m.bytes);
    // ASSERT leaves the test here, because reading the value of an expected that holds an error is
    // undefined.
    ASSERT_TRUE(leido) << descripcion(leido.error());
    EXPECT_EQ(*leido, m.mensaje);
  }
  // Proves that the samples miss no type: tags 1 to 11 and 20 to 45 make 11 + 26 = 37.
  EXPECT_EQ(etiquetas.size(), 37u);
}

TEST(MensajePrueba, CadaTextoSaleComoUTF8ValidoYElOtroLadoLoLee) {
  // A stray byte, a cut sequence, an overlong form, a UTF-16 surrogate and
  // a value above U+10FFFF, each with valid text around it.
  const std::string malo = std::string("a\xFF") + "b\xC3" + "c\xC0\xAF" + "d\xED\xA0\x80" + "e\xF4\x90\x80\x80" + "f";
  // Each rejected byte becomes its own U+FFFD: one for FF, one for the cut C3, two for C0 AF,
  // three for the surrogate and four for F4 90 80 80. The malformed text is written in pieces
  // because a hex escape takes in every hex digit after it, so a "b" right behind \xFF would join
  // the escape.
  const std::string bueno = "a\uFFFDb\uFFFDc\uFFFD\uFFFDd\uFFFD\uFFFD\uFFFDe\uFFFD\uFFFD\uFFFD\uFFFDf";
  // Each entry puts the text in the fields under test, including both halves of an app entry, so a
  // field that skips the repair shows up under its own name.
  const std::vector<std::pair<const char*, std::function<Mensaje(const std::string&)>>> casos = {
      {"texto escrito", [](const std::string& t) { return M::Texto{t}; }},
      {"portapapeles", [](const std::string& t) { return M::Portapapeles{t}; }},
      {"app al frente", [](const std::string& t) { return M::AppAlFrente{{t, t}, {}}; }},
      {"apps abiertas", [](const std::string& t) { return M::AppsAbiertas{{{"org.ejemplo.Nube", t}, {t, "x"}}}; }},
      {"icono de app", [](const std::string& t) { return M::IconoDeApp{t, b({1, 2})}; }},
      {"traer app al frente", [](const std::string& t) { return M::TraerAppAlFrente{t}; }},
      {"oferta de archivos", [](const std::string& t) { return M::OfertaDeArchivos{7, {{t, 12}, {t + t, 0}}}; }},
      {"distribución del teclado",
       [](const std::string& t) { return M::DistribucionDelTeclado{{t, {{0, t, "A", t, ""}}}}; }},
  };
  for (const auto& [nombre, hacer] : casos) {
    SCOPED_TRACE(nombre);
    // The repair has to happen while encoding, since the decoder answers malformed text with
    // textoInvalido, as the table further down shows.
    const auto leido = Mensaje::decodificando(hacer(malo).codificado());
    ASSERT_TRUE(leido) << descripcion(leido.error());
    EXPECT_EQ(*leido, hacer(bueno));
  }
}

TEST(MensajePrueba, CortadoEnCualquierPuntoEstaIncompleto) {
  for (const auto& m : muestrasDeMensaje()) {
    if (m.conCampoAlFinal) continue;  // a shorter tail is still a message
    SCOPED_TRACE(m.nombre);
    // Starts at zero bytes and stops one short of the full message, so each proper prefix is
    // tried.
    for (std::size_t n = 0; n < m.bytes.size(); ++n) {
      const auto leido = Mensaje::decodificando(std::span(m.bytes).first(n));
      ASSERT_FALSE(leido) << n;
      EXPECT_EQ(leido.error(), ErrorDeProtocolo::incompleto) << n;
    }
  }
}

TEST(MensajePrueba, LosBytesSobrantesSeIgnoran) {
  for (const auto& m : muestrasDeMensaje()) {
    // A field that runs to the end would take the extra bytes as its content, and the message
    // would no longer be equal.
    if (m.conCampoAlFinal) continue;
    SCOPED_TRACE(m.nombre);
    const auto leido = Mensaje::decodificando(m.bytes + b({0xFF, 0, 7}));
    ASSERT_TRUE(leido);
    EXPECT_EQ(*leido, m.mensaje);
  }
}

TEST(MensajePrueba, SoloLasEtiquetasConocidasNombranUnMensaje) {
  // 0, the gap from 12 to 19 and everything from 46 up must be refused as unknown.
  auto conocida = [](int e) { return (e >= 1 && e <= 11) || (e >= 20 && e <= 45); };
  for (int e = 0; e < 256; ++e) {
    // With the tag alone a known type may decode, as 3 does to an empty text, or fail as
    // incomplete, as 44 does. Only tipoDesconocido counts as not knowing the tag.
    const auto leido = Mensaje::decodificando(b({e}));
    const bool desconocida = !leido && leido.error() == ErrorDeProtocolo::tipoDesconocido;
    EXPECT_EQ(desconocida, !conocida(e)) << e;
  }
  EXPECT_EQ(Mensaje::decodificando(Bytes{}).error(), ErrorDeProtocolo::incompleto);
}

TEST(MensajePrueba, MensajesSinContenido) {
  const std::pair<Mensaje, int> casos[] = {
      {M::Latido{}, 35}, {M::SesionTomada{}, 24}, {M::PedirAppsAbiertas{}, 38}, {M::IniciarDictado{}, 43}};
  for (const auto& [mensaje, etiqueta] : casos) {
    EXPECT_EQ(mensaje.codificado(), b({etiqueta}));
    // Comparing the expected directly with a message is true only if it holds a value and that
    // value is equal.
    EXPECT_EQ(Mensaje::decodificando(b({etiqueta})), mensaje);
    EXPECT_EQ(Mensaje::decodificando(b({etiqueta, 1, 2, 3})), mensaje);
  }
}

TEST(MensajePrueba, DecodificacionesDeLaTabla) {
  using E = ErrorDeProtocolo;
  using Resultado = std::expected<Mensaje, ErrorDeProtocolo>;
  // Flag bytes such as 2, 7 and 255 read as false, whereas enumerated values out of range are
  // errors: 44 accepts 3 and refuses 4. Capability bytes keep bits without a name, so F8 survives.
  // A length or count that promises more than is there, such as 300 bytes with three present,
  // gives incompleto.
  const std::pair<Bytes, Resultado> casos[] = {
      {b({20, 0, 0}), std::unexpected(E::incompleto)},
      {b({3}), M::Texto{""}},
      {b({3, 0xFF}), std::unexpected(E::textoInvalido)},
      {b({21, 'a', 0xC0, 0xAF}), std::unexpected(E::textoInvalido)},
      {b({41, 0xED, 0xA0, 0x80}), std::unexpected(E::textoInvalido)},
      {b({4, 2}), M::Pausa{false}},
      {b({29, 0, 0, 0, 1, 0, 2}), M::ArchivoListo{1, 0, false}},
      {b({34, 0, 0xFF}), M::Reacomodando{0, false}},
      {b({23, 7}) + f32(1) + f32(1), M::PosicionDelPuntero{false, 1, 1}},
      {b({22, 0, 4, 0, 6, 2}), M::FormaDelPuntero{4, 6, 2, {}}},
      {b({25, 1, 1, 2, 3, 4, 5}), std::unexpected(E::incompleto)},
      {b({25, 0}), M::DireccionesFisicas{}},
      {b({31, 255}), M::CapacidadesDelAnfitrion{255}},
      {b({7, 255}), M::CapacidadesDelVisor{255}},
      {b({36, 0xF8}), M::MasCapacidadesDelAnfitrion{0xF8}},
      {b({32, 0xFF, 0xFF, 0xFF}), M::AjustesDePantalla{65535, 255}},
      {b({44, 3}), M::ResultadoDelDictado{zv::ResultadoDelDictado::fallo}},
      {b({44, 4}), std::unexpected(E::valorInvalido)},
      {b({44}), std::unexpected(E::incompleto)},
      {b({9, 4, 0, 0, 0, 0, 0, 0, 0}), std::unexpected(E::valorInvalido)},
      {b({42, 3}), std::unexpected(E::valorInvalido)},
      {b({1, 6}), std::unexpected(E::valorInvalido)},
      {b({26}) + u32(1) + b({1}) + u64(2) + u16(1) + b({0x80}), std::unexpected(E::textoInvalido)},
      {b({26}) + u32(1) + b({0}), M::OfertaDeArchivos{1, {}}},
      {b({26}) + u32(1) + b({2}) + u64(2) + u16(0), std::unexpected(E::incompleto)},
      {b({39, 0}), M::AppsAbiertas{}},
      {b({39, 1}) + u16(1) + t("a") + u16(2) + b({0xE2, 0x82}), std::unexpected(E::textoInvalido)},
      {b({40}) + u16(300) + t("abc"), std::unexpected(E::incompleto)},
      {b({45}) + u16(0) + b({1}) + u16(0) + b({0, 0, 0}), std::unexpected(E::incompleto)},
      {b({45}) + u16(0) + b({0}), M::DistribucionDelTeclado{}},
  };
  for (const auto& [bytes, esperado] : casos) {
    SCOPED_TRACE(hex(bytes));
    const auto leido = Mensaje::decodificando(bytes);
    // Once both sides agree on having a value, the branches below can read the value or the error
    // of either one.
    ASSERT_EQ(leido.has_value(), esperado.has_value()) << (leido ? "" : descripcion(leido.error()));
    if (esperado) {
      EXPECT_EQ(*leido, *esperado);
    } else {
      EXPECT_EQ(leido.error(), esperado.error());
    }
  }
}

TEST(MensajePrueba, ElPedidoDePantallaMiraElModoAntesDeLoQueFalta) {
  // These ten bytes are followed by a two-byte field and the mode. Both later inputs end right
  // after the mode, yet 4 gives valorInvalido and 3 gives incompleto, so the mode must be checked
  // before the remaining bytes are required.
  const Bytes diez = b({0}) + u32(100) + u32(200) + b({2});  // indice, ancho, alto, escala
  EXPECT_EQ(Mensaje::decodificando(b({33}) + diez).error(), ErrorDeProtocolo::incompleto);
  EXPECT_EQ(Mensaje::decodificando(b({33}) + diez + u16(60) + b({4})).error(), ErrorDeProtocolo::valorInvalido);
  EXPECT_EQ(Mensaje::decodificando(b({33}) + diez + u16(60) + b({3})).error(), ErrorDeProtocolo::incompleto);
}

TEST(MensajePrueba, SoloViajanLasDireccionesDeSeisBytes) {
  const Bytes a = b({1, 2, 3, 4, 5, 6}), corta = b({1, 2, 3, 4, 5}), c = b({6, 5, 4, 3, 2, 1});
  const Mensaje m = M::DireccionesFisicas{{a, corta, c, b({})}};
  // The count is of the addresses actually written, 2 and not 4; counting the skipped ones would
  // make the reader expect more bytes than follow.
  EXPECT_EQ(m.codificado(), b({25, 2}) + a + c);
  EXPECT_EQ(Mensaje::decodificando(m.codificado()), Mensaje(M::DireccionesFisicas{{a, c}}));
}

TEST(MensajePrueba, LasListasLargasSeCortanEn255) {
  M::AppsAbiertas apps;
  // The count travels in one byte, so 300 entries are cut to the first 255 and the last to survive
  // is app.254.
  for (int i = 0; i < 300; ++i) apps.apps.push_back({"app." + std::to_string(i), "App"});
  const auto bytes = Mensaje(apps).codificado();
  EXPECT_EQ(bytes[1], 255);
  const auto leido = Mensaje::decodificando(bytes);
  ASSERT_TRUE(leido);
  const auto& leidas = leido->como<M::AppsAbiertas>()->apps;
  ASSERT_EQ(leidas.size(), 255u);
  EXPECT_EQ(leidas.back().identificador, "app.254");

  M::DireccionesFisicas direcciones;
  for (int i = 0; i < 256; ++i) direcciones.direcciones.push_back(Bytes(6, static_cast<std::uint8_t>(i)));
  const auto bytesDeDirecciones = Mensaje(direcciones).codificado();
  // Tag and count take 2 bytes and 255 addresses take 1530. With 256 entries an unclamped count
  // would wrap to 0 in its byte.
  EXPECT_EQ(bytesDeDirecciones.size(), 2u + 255 * 6);
  EXPECT_EQ(bytesDeDirecciones[1], 255);

  M::OfertaDeArchivos oferta{9, std::vector<ArchivoOfrecido>(256, ArchivoOfrecido{"f", 1})};
  const auto bytesDeOferta = Mensaje(oferta).codificado();
  // The count sits at index 5, after the tag and the four-byte offer number.
  EXPECT_EQ(bytesDeOferta[5], 255);
  EXPECT_EQ(Mensaje::decodificando(bytesDeOferta)->como<M::OfertaDeArchivos>()->archivos.size(), 255u);
}

TEST(MensajePrueba, AppAlFrenteSinIcono) {
  const Mensaje m = M::AppAlFrente{{"com.x", "X"}, {}};
  const auto bytes = m.codificado();
  // The icon is the tail and has no length of its own, so without one the message simply ends
  // after the name.
  EXPECT_EQ(bytes, b({37}) + u16(5) + t("com.x") + u16(1) + t("X"));
  EXPECT_EQ(Mensaje::decodificando(bytes), m);
}

TEST(MensajePrueba, LosTextosDeLargoContadoSeCortanYLosDelFinalNo) {
  const std::string largo(300, 'a');
  const auto icono = Mensaje(M::IconoDeApp{largo, b({1})}).codificado();
  // The cut is at 255 bytes even though the length field has two bytes and could hold 300. The
  // icon's bytes still follow directly after the shortened text.
  EXPECT_EQ(icono, b({40}) + u16(255) + t(std::string(255, 'a')) + b({1}));
  const auto texto = Mensaje(M::Texto{largo}).codificado();
  // One tag byte plus all 300 characters: text that runs to the end needs no length and isn't cut.
  EXPECT_EQ(texto.size(), 301u);
}

TEST(MensajePrueba, LosBytesDeCapacidadQueMandaElAnfitrion) {
  using namespace CapacidadDelAnfitrion;
  const int todas = desplazamientoConFases | masBotones | canalDeEntrada | ajustesDePantalla | pedidoDePantalla |
                    microfono | resolucionNativa;
  // 223 is 255 without the bit worth 32; taking out microfono removes 128 and leaves 95.
  EXPECT_EQ(todas, 223);
  EXPECT_EQ(todas & ~microfono, 95);
  EXPECT_EQ(MasCapacidadesDelAnfitrion::appsYFoco | MasCapacidadesDelAnfitrion::dictado |
                MasCapacidadesDelAnfitrion::distribucionDelTeclado,
            7);
}

TEST(MensajePrueba, DecodificaDesdeUnTrozoDeOtroBuffer) {
  // The EE bytes surround the single tag 35, so reading outside the given span would change the
  // result.
  const Bytes grande = b({0xEE, 0xEE, 35, 0xEE});
  EXPECT_EQ(Mensaje::decodificando(std::span(grande).subspan(2, 1)), Mensaje(M::Latido{}));
}

}  // namespace
