/*
 * Checks the two forms of Preferencias, a fixed block of 8 bytes and a JSON text, along with
 * equality and hash. The helpers escrito and leido wrap the byte writer and reader, so that a test
 * can compare whole values. Both forms refuse values out of range: the bytes report an
 * ErrorDeProtocolo, the JSON an ErrorDeJson that names the key.
 */
#include <gtest/gtest.h>

#include <string>

#include "BytesDePrueba.h"
#include "Nucleo/Protocolo/Preferencias.h"

using namespace zv;
using namespace zv::pruebas;

namespace {

Bytes escrito(const Preferencias& p) {
  Bytes en;
  p.escribir(en);
  return en;
}

std::expected<Preferencias, ErrorDeProtocolo> leido(const Bytes& bytes) {
  LectorDeMensaje l(bytes);
  return Preferencias::leer(l);
}

TEST(PreferenciasPrueba, LosValoresPorOmisionEnBytes) {
  // One byte for color, two for cuadrosMaximos, four for anchoDeBandaMaximoKbps and one for the
  // switches. 0x33 sets bits 0, 1, 4 and 5: pantallaVirtual, retina, portapapeles and sonido are
  // on by default.
  EXPECT_EQ(escrito(Preferencias{}), b({0, 0, 0, 0, 0, 0, 0, 0x33}));
  EXPECT_EQ(leido(b({0, 0, 0, 0, 0, 0, 0, 0x33})), Preferencias{});

  Preferencias p;
  p.color = Preferencias::Color::maximo;
  p.cuadrosMaximos = 120;
  p.anchoDeBandaMaximoKbps = 50000;
  p.pantallaVirtual = false;
  p.observar = true;
  p.privacidad = true;
  // Without pantallaVirtual bit 0 goes, 0x33 to 0x32; observar and privacidad add bits 2 and 3,
  // which gives 0x3E.
  EXPECT_EQ(escrito(p), b({3, 0, 120}) + u32(50000) + b({0x3E}));
  EXPECT_EQ(leido(escrito(p)), p);
}

TEST(PreferenciasPrueba, LecturaDeLosBytes) {
  const auto todas = leido(b({1, 0, 30, 0, 0, 0, 0, 0xFF}));
  ASSERT_TRUE(todas);
  EXPECT_TRUE(todas->pantallaVirtual && todas->retina && todas->observar && todas->privacidad && todas->portapapeles &&
              todas->sonido);
  EXPECT_EQ(escrito(*todas).back(), 0x3F);  // the two high bits are not written back

  // The highest color is 3, so 4 is a full block with a bad value, while the seven bytes of the
  // next line end before the switches.
  EXPECT_EQ(leido(b({4, 0, 0, 0, 0, 0, 0, 0})).error(), ErrorDeProtocolo::valorInvalido);
  EXPECT_EQ(leido(b({0, 0, 0, 0, 0, 0, 0})).error(), ErrorDeProtocolo::incompleto);
}

TEST(PreferenciasPrueba, JsonDeIdaYVuelta) {
  Preferencias p;
  p.color = Preferencias::Color::bueno;
  // The largest values of the 16-bit and 32-bit fields must come out as plain unsigned numbers and
  // survive the way back.
  p.cuadrosMaximos = 65535;
  p.anchoDeBandaMaximoKbps = 4294967295u;
  p.sonido = false;
  EXPECT_EQ(p.json(), R"({"color":1,"cuadrosMaximos":65535,"anchoDeBandaMaximoKbps":4294967295,"pantallaVirtual":true,)"
                      R"("retina":true,"observar":false,"privacidad":false,"portapapeles":true,"sonido":false})");
  EXPECT_EQ(Preferencias::desdeJson(p.json()), p);
}

TEST(PreferenciasPrueba, JsonEstricto) {
  using T = ErrorDeJson::Tipo;
  const std::string resto =
      R"("pantallaVirtual":true,"retina":true,"observar":false,"privacidad":false,"portapapeles":true)";
  // sonido brings its own leading comma, so a case can leave the key out and the text is still
  // valid JSON.
  auto con = [&](const std::string& numeros, const std::string& sonido) {
    return "{" + numeros + "," + resto + sonido + "}";
  };
  const std::string bien = R"("color":0,"cuadrosMaximos":0,"anchoDeBandaMaximoKbps":0)";
  // Missing keys are errors here and do not fall back to defaults. A color of 256 must be refused
  // and not cut to a byte, which would turn it into the valid 0. A fraction such as 30.5 is
  // datosCorruptos, while a string for a number or a number for a switch is tipoIncorrecto.
  const std::pair<std::string, ErrorDeJson> casos[] = {
      {con(bien, ""), {T::claveAusente, "sonido"}},
      {con(bien, R"(,"sonido":null)"), {T::tipoIncorrecto, "sonido"}},
      {con(bien, R"(,"sonido":1)"), {T::tipoIncorrecto, "sonido"}},
      {con(R"("color":5,"cuadrosMaximos":0,"anchoDeBandaMaximoKbps":0)", R"(,"sonido":true)"),
       {T::datosCorruptos, "color"}},
      {con(R"("color":256,"cuadrosMaximos":0,"anchoDeBandaMaximoKbps":0)", R"(,"sonido":true)"),
       {T::datosCorruptos, "color"}},
      {con(R"("color":"0","cuadrosMaximos":0,"anchoDeBandaMaximoKbps":0)", R"(,"sonido":true)"),
       {T::tipoIncorrecto, "color"}},
      {con(R"("color":0,"cuadrosMaximos":65536,"anchoDeBandaMaximoKbps":0)", R"(,"sonido":true)"),
       {T::datosCorruptos, "cuadrosMaximos"}},
      {con(R"("color":0,"cuadrosMaximos":-1,"anchoDeBandaMaximoKbps":0)", R"(,"sonido":true)"),
       {T::datosCorruptos, "cuadrosMaximos"}},
      {con(R"("color":0,"cuadrosMaximos":30.5,"anchoDeBandaMaximoKbps":0)", R"(,"sonido":true)"),
       {T::datosCorruptos, "cuadrosMaximos"}},
      {con(R"("color":0,"cuadrosMaximos":0,"anchoDeBandaMaximoKbps":4294967296)", R"(,"sonido":true)"),
       {T::datosCorruptos, "anchoDeBandaMaximoKbps"}},
      {con(R"("color":0,"cuadrosMaximos":0)", R"(,"sonido":true)"), {T::claveAusente, "anchoDeBandaMaximoKbps"}},
      {"[]", {T::tipoIncorrecto, ""}},
      {"{", {T::datosCorruptos, ""}},
  };
  for (const auto& [json, error] : casos) {
    const auto p = Preferencias::desdeJson(json);
    ASSERT_FALSE(p) << json;
    EXPECT_EQ(p.error(), error) << json;
  }
  // Keys of its own are ignored.
  EXPECT_EQ(Preferencias::desdeJson(con(bien, R"(,"sonido":true,"nuevo":{"x":[1]})")), Preferencias{});
}

TEST(PreferenciasPrueba, IgualdadYHash) {
  Preferencias a, c;
  c.privacidad = true;
  EXPECT_NE(a, c);
  // std::hash allows unequal values to collide; this line asks for more, that privacidad takes
  // part in the hash.
  EXPECT_NE(std::hash<Preferencias>{}(a), std::hash<Preferencias>{}(c));
  EXPECT_EQ(std::hash<Preferencias>{}(a), std::hash<Preferencias>{}(Preferencias{}));
}

}  // namespace
