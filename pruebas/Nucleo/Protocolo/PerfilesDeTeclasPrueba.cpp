/*
 * Checks how a key profile is chosen, what the built-in Windows list holds and how profiles travel
 * as JSON. A choice arrives as text, resolver turns it into AjustesDePerfil, and filtro makes from
 * those settings the object that converts keys and clicks. The JSON tests write a profile, read it
 * back and compare values and hashes, then try missing, null and malformed keys. Reading forgives
 * settings that are left out at the top level but is strict inside the lists.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "Nucleo/Protocolo/AjustesDePerfil.h"
#include "Nucleo/Protocolo/FiltroDeTeclas.h"
#include "Nucleo/Protocolo/PerfilesDeTeclas.h"
#include "Plataforma/Fundacion/Uuid.h"
#include "pruebas/Nucleo/Protocolo/ModificadoresCortos.h"

using namespace zv;
using Json = nlohmann::ordered_json;
using plataforma::Uuid;

namespace {

using namespace zv::pruebas::modificadores;

// The text must be a valid UUID, because the result is dereferenced without a check.
Uuid id(const char* texto) { return *Uuid::desdeTexto(texto); }

TEST(PerfilesDeTeclasPrueba, ResolverCadaEleccion) {
  AjustesDePerfil propios;
  propios.esperarModificadores = true;
  const PerfilPropio perfil(id("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"), "Mío", propios);
  // The wanted profile is second, so a lookup that just took the first entry would fail.
  const std::vector<PerfilPropio> lista = {PerfilPropio("otro", {}), perfil};
  AjustesDePerfil todo;
  todo.base = BaseDeAtajos::todoALaOtraMac;
  const auto& windows = PerfilesDeTeclas::integradoWindows();

  struct Caso {
    std::string eleccion;
    bool anfitrionWindows;
    AjustesDePerfil esperado;
  };
  // automatico gives the Windows settings when the host is Windows and the defaults otherwise,
  // while windows gives them even for another host. Own profiles are found by the UUID after
  // propio:, in capitals or small letters. An unknown or malformed id, or a choice in other case
  // such as Windows, ends in the default settings without an error.
  const std::vector<Caso> casos = {
      {"todoALaOtraMac", false, todo},
      {"windows", false, windows},
      {"automatico", true, windows},
      {"automatico", false, {}},
      {"propio:0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9", false, propios},
      {"propio:0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", true, propios},
      {"propio:no-es-un-uuid", false, {}},
      {"propio:" + Uuid::aleatorio().texto(), false, {}},
      {"propio:", false, {}},
      {"", true, {}},
      {"estandar", true, {}},
      {"Windows", false, {}},
  };
  for (const auto& c : casos) {
    // Names the host as well, since automatico appears twice with different results.
    SCOPED_TRACE(c.eleccion + (c.anfitrionWindows ? " (Windows)" : ""));
    EXPECT_EQ(PerfilesDeTeclas::resolver(c.eleccion, c.anfitrionWindows, lista), c.esperado);
  }
  // This text can be given back to resolver as a choice; the UUID is written in capitals.
  EXPECT_EQ(PerfilesDeTeclas::seleccion(perfil), "propio:0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
  EXPECT_EQ(windows.base, BaseDeAtajos::todoALaOtraMac);
  EXPECT_EQ(AjustesDePerfil{}.base, BaseDeAtajos::estandar);
}

TEST(PerfilesDeTeclasPrueba, LaListaDeWindows) {
  const auto& lista = PerfilesDeTeclas::conversionesDeWindows();
  // Positions 0 to 46, the 8 moves at 47 to 54 and the last entry at 55 make 56. An entry added in
  // the middle shifts the fixed positions used below.
  ASSERT_EQ(lista.size(), 56u);
  EXPECT_EQ(&lista, &PerfilesDeTeclas::conversionesDeWindows());  // built once
  std::set<std::pair<std::uint16_t, std::uint8_t>> origenes;
  std::set<Uuid> ids;
  for (const auto& c : lista) {
    // Code and modifier bits together identify a source. A repeated pair would not enter the set,
    // so its size would fall below 56; two entries with one source would give that combination two
    // targets.
    origenes.insert({c.de.codigoHID, c.de.modificadores.rawValue});
    ids.insert(c.id);
    EXPECT_NE(c.de.codigoHID, 50);
    EXPECT_NE(c.a.codigoHID, 50);
    // Key 20 must not follow the plain change of cmd to ctl; entry 46 sends it to key 61 with opc.
    EXPECT_FALSE(c.de == (CombinacionDeTeclas{20, cmd}) && c.a == (CombinacionDeTeclas{20, ctl}));
  }
  EXPECT_EQ(origenes.size(), 56u);
  EXPECT_EQ(ids.size(), 56u);
  EXPECT_EQ(lista[0].de, (CombinacionDeTeclas{4, cmd}));
  EXPECT_EQ(lista[0].a, (CombinacionDeTeclas{4, ctl}));
  EXPECT_EQ(lista[46].de, (CombinacionDeTeclas{20, cmd}));
  EXPECT_EQ(lista[46].a, (CombinacionDeTeclas{61, opc}));
  // The last four rows repeat the first four with may added on both sides, so the modifier
  // survives the conversion.
  const std::vector<std::pair<CombinacionDeTeclas, CombinacionDeTeclas>> movimientos = {
      {{80, cmd}, {74, {}}},
      {{79, cmd}, {77, {}}},
      {{80, opc}, {80, ctl}},
      {{79, opc}, {79, ctl}},
      {{80, cmd | may}, {74, may}},
      {{79, cmd | may}, {77, may}},
      {{80, opc | may}, {80, ctl | may}},
      {{79, opc | may}, {79, ctl | may}},
  };
  for (std::size_t i = 0; i < movimientos.size(); ++i) {
    EXPECT_EQ(lista[47 + i].de, movimientos[i].first) << i;
    EXPECT_EQ(lista[47 + i].a, movimientos[i].second) << i;
  }
  EXPECT_EQ(lista[55].de, (CombinacionDeTeclas{42, opc}));
  EXPECT_EQ(lista[55].a, (CombinacionDeTeclas{42, ctl}));
}

TEST(PerfilesDeTeclasPrueba, JsonCompletoEnElOrdenDeLosCampos) {
  AjustesDePerfil ajustes;
  ajustes.base = BaseDeAtajos::todoALaOtraMac;
  ajustes.conversionesActivas = false;
  ajustes.conversiones = {ConversionDeTeclas(id("11111111-2222-4333-8444-555555555555"), {6, cmd}, {6, ctl})};
  ajustes.clics = {
      ConversionDeClic(id("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"), ctl, ConversionDeClic::Destino::central)};
  ajustes.atajosDeLaApp = false;
  ajustes.esperarModificadores = true;
  const PerfilPropio perfil(id("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"), "Oficina", ajustes);

  // ordered_json keeps keys in the order they were added, so comparing the dumped text also fixes
  // the order of the fields; the plain nlohmann::json would sort them by name. Modifiers are
  // written as a number made of bits, cmd as 8 and ctl as 2.
  const std::string esperado =
      R"({"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","nombre":"Oficina","ajustes":{"base":"todoALaOtraMac",)"
      R"("conversionesActivas":false,"conversiones":[{"id":"11111111-2222-4333-8444-555555555555",)"
      R"("de":{"codigoHID":6,"modificadores":8},"a":{"codigoHID":6,"modificadores":2}}],)"
      R"("clics":[{"id":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","modificadores":2,"destino":"central"}],)"
      R"("atajosDeLaApp":false,"esperarModificadores":true}})";
  EXPECT_EQ(perfil.json().dump(), esperado);
  const auto leido = PerfilPropio::desdeJson(Json::parse(esperado));
  ASSERT_TRUE(leido) << leido.error().descripcion();
  EXPECT_EQ(*leido, perfil);
  // Equal profiles must hash alike, or a lookup in an unordered container would miss them.
  EXPECT_EQ(std::hash<PerfilPropio>{}(*leido), std::hash<PerfilPropio>{}(perfil));

  // Switched-off conversions are kept, but none is in force.
  EXPECT_EQ(leido->ajustes.conversiones.size(), 1u);
  EXPECT_TRUE(leido->ajustes.conversionesVigentes().empty());
  EXPECT_FALSE(leido->ajustes.filtro().convierte(6, cmd));
  // conversionesActivas governs the key conversions alone: the click conversion still answers
  // while they are switched off.
  EXPECT_EQ(leido->ajustes.filtro().clic(ctl, true).destino, ConversionDeClic::Destino::central);
}

TEST(PerfilesDeTeclasPrueba, AjustesConClavesAusentesONulas) {
  EXPECT_EQ(AjustesDePerfil::desdeJson(Json::parse("{}")), AjustesDePerfil{});
  // A null counts as an absent key, and the unknown key otra is passed over.
  EXPECT_EQ(AjustesDePerfil::desdeJson(Json::parse(
                R"({"base":null,"conversionesActivas":null,"conversiones":null,"clics":null,"atajosDeLaApp":null,)"
                R"("esperarModificadores":null,"otra":[1,2]})")),
            AjustesDePerfil{});
  // A single key changes its own setting; atajosDeLaApp keeps its default, true.
  const auto solo = AjustesDePerfil::desdeJson(Json::parse(R"({"conversionesActivas":false})"));
  ASSERT_TRUE(solo);
  EXPECT_FALSE(solo->conversionesActivas);
  EXPECT_TRUE(solo->atajosDeLaApp);

  // 255 is accepted, but just the four lowest bits stay: 255 & 15 = 15. The key code uses all its
  // 16 bits, so 65535 passes unchanged.
  const auto combinacion = CombinacionDeTeclas::desdeJson(Json::parse(R"({"codigoHID":65535,"modificadores":255})"));
  ASSERT_TRUE(combinacion);
  EXPECT_EQ(combinacion->modificadores.rawValue, 15);
  EXPECT_EQ(combinacion->codigoHID, 65535);
}

TEST(PerfilesDeTeclasPrueba, ErroresDeLectura) {
  using T = ErrorDeJson::Tipo;
  // A well-formed conversion, read after the loop to show that this shape is accepted when no
  // field is altered.
  const std::string conv = R"({"id":"11111111-2222-4333-8444-555555555555","de":{"codigoHID":6,"modificadores":8},)"
                           R"("a":{"codigoHID":6,"modificadores":2}})";
  struct Caso {
    const char* nombre;
    std::string ajustes;
    // The key is the innermost name, such as id, without the list or position it came from. It is
    // empty when the value as a whole has the wrong type.
    ErrorDeJson error;
  };
  // tipoIncorrecto is a JSON value of the wrong type, and 4.0 falls here because it is not a JSON
  // integer. datosCorruptos is the right type with a value that cannot be used, such as 256 for
  // modifiers or 65536 for a 16-bit code. Inside a list entry a missing id is claveAusente and a
  // null id is tipoIncorrecto, whereas a null setting at the top level just means the default.
  const std::vector<Caso> casos = {
      {"no es un objeto", "[]", {T::tipoIncorrecto, ""}},
      {"base de otro tipo", R"({"base":1})", {T::tipoIncorrecto, "base"}},
      {"base desconocida", R"({"base":"otra"})", {T::datosCorruptos, "base"}},
      {"booleano como número", R"({"atajosDeLaApp":1})", {T::tipoIncorrecto, "atajosDeLaApp"}},
      {"lista que no es lista", R"({"clics":{}})", {T::tipoIncorrecto, "clics"}},
      {"destino desconocido",
       R"({"clics":[{"id":"11111111-2222-4333-8444-555555555555","modificadores":2,"destino":"izquierdo"}]})",
       {T::datosCorruptos, "destino"}},
      {"uuid roto",
       R"({"clics":[{"id":"1111-2222","modificadores":2,"destino":"derecho"}]})",
       {T::datosCorruptos, "id"}},
      {"uuid entre llaves",
       R"({"clics":[{"id":"{11111111-2222-4333-8444-555555555555}","modificadores":2,"destino":"derecho"}]})",
       {T::datosCorruptos, "id"}},
      {"modificadores 256",
       R"({"clics":[{"id":"11111111-2222-4333-8444-555555555555","modificadores":256,"destino":"derecho"}]})",
       {T::datosCorruptos, "modificadores"}},
      {"modificadores -1",
       R"({"clics":[{"id":"11111111-2222-4333-8444-555555555555","modificadores":-1,"destino":"derecho"}]})",
       {T::datosCorruptos, "modificadores"}},
      {"modificadores con decimales",
       R"({"clics":[{"id":"11111111-2222-4333-8444-555555555555","modificadores":4.0,"destino":"derecho"}]})",
       {T::tipoIncorrecto, "modificadores"}},
      {"codigoHID 65536",
       R"({"conversiones":[{"id":"11111111-2222-4333-8444-555555555555",)"
       R"("de":{"codigoHID":65536,"modificadores":8},"a":{"codigoHID":6,"modificadores":2}}]})",
       {T::datosCorruptos, "codigoHID"}},
      {"conversión sin id",
       R"({"conversiones":[{"de":{"codigoHID":6,"modificadores":8},)"
       R"("a":{"codigoHID":6,"modificadores":2}}]})",
       {T::claveAusente, "id"}},
      {"conversión con null",
       R"({"conversiones":[{"id":null,"de":{"codigoHID":6,"modificadores":8},)"
       R"("a":{"codigoHID":6,"modificadores":2}}]})",
       {T::tipoIncorrecto, "id"}},
      {"combinación sin modificadores",
       R"({"conversiones":[{"id":"11111111-2222-4333-8444-555555555555",)"
       R"("de":{"codigoHID":6},"a":{"codigoHID":6,"modificadores":2}}]})",
       {T::claveAusente, "modificadores"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = AjustesDePerfil::desdeJson(Json::parse(c.ajustes));
    // ASSERT leaves the test here, so error() is not called on a result that holds a value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(AjustesDePerfil::desdeJson(Json::parse(R"({"conversiones":[)" + conv + "]}")));
  // A profile must have the key ajustes, even though the settings object itself may be empty.
  EXPECT_EQ(
      PerfilPropio::desdeJson(Json::parse(R"({"id":"11111111-2222-4333-8444-555555555555","nombre":"x"})")).error(),
      (ErrorDeJson{T::claveAusente, "ajustes"}));
}

TEST(PerfilesDeTeclasPrueba, UnNombreQueNoEsUtf8SeEscribeSinFallar) {
  const PerfilPropio p(std::string("Mal\xFF\xFEnombre"), {});
  // By default dump throws on text that is not valid UTF-8; the replace handler writes U+FFFD
  // instead. Neither \xFF nor \xFE can occur in UTF-8, so two marks come out and the name read
  // back is not the one written.
  const auto texto = p.json().dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto leido = PerfilPropio::desdeJson(Json::parse(texto));
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->nombre, "Mal\uFFFD\uFFFDnombre");
}

}  // namespace
