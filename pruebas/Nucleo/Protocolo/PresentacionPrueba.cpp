/*
 * Checks a signed message that carries a type, a name, an SDP text, a time and an optional reason.
 * firmada fills in the fields, takes the time in whole seconds and signs the text that
 * textoFirmado lays out; json and desdeJson carry the message across. esValida then asks for the
 * same key, unchanged fields and a time within 60 seconds. Reading and validating are separate
 * steps: desdeJson accepts a well-formed message whatever its signature, so a receiver has to call
 * esValida too. Times are passed in, so no result depends on the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "BytesDePrueba.h"
#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Protocolo/Presentacion.h"

using zv::ErrorDeJson;
using zv::Presentacion;
namespace pl = zv::plataforma;
using namespace std::chrono_literals;

namespace {

// Takes fractions of a second, negative ones too. The cast is explicit because chrono does not
// turn a floating-point count into an integer one by itself.
pl::Fecha enSegundos(std::chrono::duration<double> s) {
  return pl::Fecha(std::chrono::duration_cast<pl::Fecha::duration>(s));
}

// Lets a failed comparison print readable text and not a list of numbers.
std::string textoDeBytes(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

class PresentacionPrueba : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test; the key and the moment are const and come out
  // the same each time.
  const pl::LlaveSimetrica llave = zv::CodigoDeEmparejamiento::llave("ABCD-EFGH");
  const pl::Fecha momento = enSegundos(1700000000s);
};

TEST_F(PresentacionPrueba, ElTextoFirmado) {
  Presentacion p;
  p.tipo = Presentacion::Tipo::hola;
  p.nombre = "N";
  p.hora = 42;
  // Type, time, name, SDP and reason, parted by newlines with none after the reason. The empty SDP
  // and the absent reason keep their places, which is why the text ends in two newlines.
  EXPECT_EQ(textoDeBytes(p.textoFirmado()), "hola\n42\nN\n\n");
  p.hora = -5;
  EXPECT_EQ(textoDeBytes(p.textoFirmado()), "hola\n-5\nN\n\n");
  p = Presentacion::firmada(Presentacion::Tipo::falla, "Mac", "v=0", "Sin permiso", llave, momento);
  EXPECT_EQ(textoDeBytes(p.textoFirmado()), "falla\n1700000000\nMac\nv=0\nSin permiso");
}

TEST_F(PresentacionPrueba, FirmaYJsonDeSiempre) {
  // Viewers check this signature byte for byte.
  const auto p =
      Presentacion::firmada(Presentacion::Tipo::hola, "Mac de Ana", "", std::nullopt, llave, momento + 999ms);
  // The 999 ms are dropped and not rounded up, so the signature is the one for 1700000000.
  EXPECT_EQ(p.hora, 1700000000);
  // The order of the keys is part of the expected text, and an absent reason writes no motivo key.
  EXPECT_EQ(p.json(), R"({"tipo":"hola","nombre":"Mac de Ana","sdp":"","hora":1700000000,)"
                      R"("firma":"5vqDrI8FBBiaTZoXLEZZAdww7a/daB4vMWvkoYy4/9E="})");
}

TEST_F(PresentacionPrueba, LaHoraSeTruncaHaciaCero) {
  // Rounding down would give -2 for -1.9 and -1 for -0.5; cutting toward zero gives -1 and 0.
  const std::pair<double, std::int64_t> casos[] = {{1.9, 1}, {-1.9, -1}, {-0.5, 0}, {0, 0}};
  for (auto [segundos, hora] : casos) {
    const auto p = Presentacion::firmada(Presentacion::Tipo::hola, "", "", std::nullopt, llave,
                                         enSegundos(std::chrono::duration<double>(segundos)));
    EXPECT_EQ(p.hora, hora) << segundos;
  }
}

TEST_F(PresentacionPrueba, VentanaDeSesentaSegundos) {
  const auto p = Presentacion::firmada(Presentacion::Tipo::hola, "iPad", "", std::nullopt, llave, momento);
  // Both ends belong to the window, and it reaches both ways, for a sender whose clock is ahead or
  // behind. Part of a second does not count, so 60.9 s is still 60, while 61 is out.
  const std::pair<std::chrono::duration<double>, bool> casos[] = {
      {-61s, false}, {-60s, true}, {0s, true}, {60s, true}, {60.9s, true}, {61s, false}, {-3600s, false}};
  for (auto [desfase, valida] : casos) {
    EXPECT_EQ(p.esValida(llave, momento + std::chrono::duration_cast<pl::Fecha::duration>(desfase)), valida)
        << desfase.count();
  }
}

TEST_F(PresentacionPrueba, HorasExtremasNoRompenLaComprobacion) {
  auto p = Presentacion::firmada(Presentacion::Tipo::hola, "iPad", "", std::nullopt, llave, momento);
  // The distance from now to these hours does not fit in an int64: 1700000000 minus the smallest
  // value overflows, and so does -1000 minus the largest. That is why a negative moment is tried
  // as well.
  for (auto hora : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    p.hora = hora;
    EXPECT_FALSE(p.esValida(llave, momento));
    EXPECT_FALSE(p.esValida(llave, enSegundos(-1000s)));
  }
}

TEST_F(PresentacionPrueba, CualquierCambioTrasFirmarLaInvalida) {
  const auto original =
      Presentacion::firmada(Presentacion::Tipo::respuesta, "iPhone", "v=0\r\n", std::nullopt, llave, momento);
  // Without this check the EXPECT_FALSE lines below could pass for a reason other than the change.
  ASSERT_TRUE(original.esValida(llave, momento));

  // One change for each field of the signed text, then four for the signature: a flipped bit, a
  // byte short, a byte extra and none at all. The length has to be compared too, since an extra
  // byte leaves the earlier ones intact.
  const std::pair<const char*, std::function<void(Presentacion&)>> cambios[] = {
      {"tipo", [](Presentacion& p) { p.tipo = Presentacion::Tipo::oferta; }},
      {"hora", [](Presentacion& p) { p.hora += 1; }},
      {"nombre", [](Presentacion& p) { p.nombre = "iPhone 2"; }},
      {"sdp", [](Presentacion& p) { p.sdp = "v=1\r\n"; }},
      {"motivo", [](Presentacion& p) { p.motivo = "x"; }},
      {"firma", [](Presentacion& p) { p.firma[31] ^= 1; }},
      {"firma corta", [](Presentacion& p) { p.firma.pop_back(); }},
      {"firma larga", [](Presentacion& p) { p.firma.push_back(0); }},
      {"firma vacia", [](Presentacion& p) { p.firma.clear(); }},
  };
  for (const auto& [campo, cambiar] : cambios) {
    // Each case starts from a new copy, so the changes do not pile up.
    Presentacion p = original;
    cambiar(p);
    EXPECT_FALSE(p.esValida(llave, momento)) << campo;
  }

  // An empty reason signs as an absent one.
  Presentacion conMotivoVacio = original;
  // Absent or empty, nothing follows the last newline of the signed text, so the signature cannot
  // tell the two apart.
  conMotivoVacio.motivo = "";
  EXPECT_TRUE(conMotivoVacio.esValida(llave, momento));

  // A code that differs in its last letter alone must give another key.
  EXPECT_FALSE(original.esValida(zv::CodigoDeEmparejamiento::llave("ABCD-EFGJ"), momento));
  EXPECT_FALSE(original.esValida(pl::LlaveSimetrica::aleatoria(), momento));
}

TEST_F(PresentacionPrueba, FirmadaConElCodigoEscritoDeOtraForma) {
  // Small letters and a missing hyphen do not change the key, so both sides may type the code in
  // their own way.
  const auto p = Presentacion::firmada(Presentacion::Tipo::hola, "iPad", "", std::nullopt,
                                       zv::CodigoDeEmparejamiento::llave("abcd-efgh"), momento);
  EXPECT_TRUE(p.esValida(zv::CodigoDeEmparejamiento::llave("ABCDEFGH"), momento));
}

TEST_F(PresentacionPrueba, JsonIdaYVuelta) {
  for (auto motivo : {std::optional<std::string>(), std::optional<std::string>("Falta el permiso \"Pantalla\"\n")}) {
    // The texts hold what JSON has to escape or carry as it is: quotes, line breaks, a backslash
    // and characters of two and four bytes. The signature covers the text before escaping, so it
    // holds after reading only if the fields come back byte for byte.
    const auto p = Presentacion::firmada(Presentacion::Tipo::falla, "Mac de \xC3\x81na \xF0\x9F\x98\x80",
                                         "v=0\r\na=x:/\\", motivo, llave, momento);
    const std::string j = p.json();
    EXPECT_EQ(j.find("\"motivo\"") != std::string::npos, motivo.has_value()) << j;
    const auto leida = Presentacion::desdeJson(j);
    ASSERT_TRUE(leida) << j;
    EXPECT_EQ(*leida, p);
    EXPECT_TRUE(leida->esValida(llave, momento));
  }
}

TEST_F(PresentacionPrueba, JsonEnCualquierOrdenYConClavesAjenas) {
  // The order of the keys does not matter, unknown ones are skipped even when nested, and a null
  // reason reads as absent. The signature is only decoded from Base64 here: Zm8= gives the bytes f
  // and o, and so short a signature is no reading error.
  const auto p = Presentacion::desdeJson(
      R"( {"firma":"Zm8=","extra":{"a":[1,{"b":null}]},"hora":-7,"motivo":null,"sdp":"s","nombre":"n",)"
      R"("tipo":"rechazo","otra":[[[]]]} )");
  ASSERT_TRUE(p) << p.error().descripcion();
  EXPECT_EQ(p->tipo, Presentacion::Tipo::rechazo);
  EXPECT_EQ(p->nombre, "n");
  EXPECT_EQ(p->sdp, "s");
  EXPECT_EQ(p->motivo, std::nullopt);
  EXPECT_EQ(p->hora, -7);
  EXPECT_EQ(p->firma, (std::vector<std::uint8_t>{'f', 'o'}));

  // The smallest int64 must be read exactly. Its digits without the sign are one more than the
  // largest int64, so reading them first and negating later would overflow.
  const auto extremos = Presentacion::desdeJson(
      R"({"tipo":"oferta","nombre":"","sdp":"","hora":-9223372036854775808,"firma":"","motivo":"m"})");
  ASSERT_TRUE(extremos);
  EXPECT_EQ(extremos->hora, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(extremos->motivo, "m");
}

TEST_F(PresentacionPrueba, JsonQueNoSeLee) {
  using T = ErrorDeJson::Tipo;
  const std::string bien = R"("tipo":"hola","nombre":"n","sdp":"","hora":1,"firma":"")";
  // An error without a key is about the whole text: datosCorruptos when it is not valid JSON, be
  // it for a bad UTF-8 byte, a lone surrogate or text after the object, and tipoIncorrecto when it
  // is JSON but not an object. For hora, "1" has the wrong type, while 1.5, 1e3 and the values one
  // past either end of int64 are corrupt. The signature must be Base64 with its padding and
  // without spaces.
  const std::pair<std::string, ErrorDeJson> casos[] = {
      {"", {T::datosCorruptos, ""}},
      {"{", {T::datosCorruptos, ""}},
      {"{" + bien + "} x", {T::datosCorruptos, ""}},
      {"{" + bien + ",}", {T::datosCorruptos, ""}},
      {"{\"tipo\":\"ho\xFFla\"}", {T::datosCorruptos, ""}},
      {"{\"nombre\":\"\\ud800\"}", {T::datosCorruptos, ""}},
      {"[{" + bien + "}]", {T::tipoIncorrecto, ""}},
      {"\"hola\"", {T::tipoIncorrecto, ""}},
      {"null", {T::tipoIncorrecto, ""}},
      {R"({"nombre":"n","sdp":"","hora":1,"firma":""})", {T::claveAusente, "tipo"}},
      {R"({"tipo":"hola","sdp":"","hora":1,"firma":""})", {T::claveAusente, "nombre"}},
      {R"({"tipo":"hola","nombre":"n","hora":1,"firma":""})", {T::claveAusente, "sdp"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","firma":""})", {T::claveAusente, "hora"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","hora":1})", {T::claveAusente, "firma"}},
      {R"({"tipo":"Hola","nombre":"n","sdp":"","hora":1,"firma":""})", {T::datosCorruptos, "tipo"}},
      {R"({"tipo":1,"nombre":"n","sdp":"","hora":1,"firma":""})", {T::tipoIncorrecto, "tipo"}},
      {R"({"tipo":"hola","nombre":null,"sdp":"","hora":1,"firma":""})", {T::tipoIncorrecto, "nombre"}},
      {R"({"tipo":"hola","nombre":"n","sdp":[],"hora":1,"firma":""})", {T::tipoIncorrecto, "sdp"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","motivo":5,"hora":1,"firma":""})", {T::tipoIncorrecto, "motivo"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","hora":"1","firma":""})", {T::tipoIncorrecto, "hora"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","hora":1.5,"firma":""})", {T::datosCorruptos, "hora"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","hora":1e3,"firma":""})", {T::datosCorruptos, "hora"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","hora":9223372036854775808,"firma":""})", {T::datosCorruptos, "hora"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","hora":-9223372036854775809,"firma":""})", {T::datosCorruptos, "hora"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","hora":1,"firma":"Zm8"})", {T::datosCorruptos, "firma"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","hora":1,"firma":"Zm 8="})", {T::datosCorruptos, "firma"}},
      {R"({"tipo":"hola","nombre":"n","sdp":"","hora":1,"firma":null})", {T::tipoIncorrecto, "firma"}},
  };
  for (const auto& [json, error] : casos) {
    const auto p = Presentacion::desdeJson(json);
    ASSERT_FALSE(p) << json;
    EXPECT_EQ(p.error(), error) << json << " -> " << p.error().descripcion();
  }
}

TEST_F(PresentacionPrueba, UnNombreQueNoEsUtf8SeFirmaComoViaja) {
  const auto p = Presentacion::firmada(Presentacion::Tipo::oferta, "Mac\xFF", "v=0", std::nullopt, llave, momento);
  // The bad byte is replaced before signing, so the signature covers the name as it is sent.
  // Replacing it only in json() would make the receiver check a text other than the signed one.
  EXPECT_EQ(p.nombre, "Mac\xEF\xBF\xBD");
  const auto leida = Presentacion::desdeJson(p.json());
  ASSERT_TRUE(leida);
  EXPECT_TRUE(leida->esValida(llave, momento));
}

TEST_F(PresentacionPrueba, LosCincoTiposPorSuTexto) {
  const std::pair<const char*, Presentacion::Tipo> tipos[] = {{"hola", Presentacion::Tipo::hola},
                                                              {"oferta", Presentacion::Tipo::oferta},
                                                              {"respuesta", Presentacion::Tipo::respuesta},
                                                              {"rechazo", Presentacion::Tipo::rechazo},
                                                              {"falla", Presentacion::Tipo::falla}};
  // Each function must undo the other, because this text goes into the JSON and into the signed
  // bytes.
  for (auto [texto, tipo] : tipos) {
    EXPECT_EQ(Presentacion::tipoDesde(texto), tipo);
    EXPECT_EQ(Presentacion::textoDe(tipo), texto);
  }
  // The match is exact: capitals or a trailing space give no type at all, not the nearest one.
  for (const char* otro : {"HOLA", "hola ", "", "saludo"}) EXPECT_EQ(Presentacion::tipoDesde(otro), std::nullopt);
}

}  // namespace
