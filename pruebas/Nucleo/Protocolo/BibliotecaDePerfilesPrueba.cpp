/*
 * Tests the names shown for key codes and the storage of custom profiles as JSON text in the
 * preferences. Profiles are encoded, stored and decoded again, then compared whole with the
 * originals. Damage is contained: bad UTF-8 is replaced, an unreadable profile is left out while
 * the others survive, and a text that isn't a JSON array gives an empty list. The fixture's log
 * sink shows which of these cases are reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Nucleo/Protocolo/BibliotecaDePerfiles.h"
#include "Nucleo/Protocolo/NombresDeTeclas.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/CarpetaTemporal.h"
#include "pruebas/Nucleo/Protocolo/ModificadoresCortos.h"

using namespace zv;

namespace {

using namespace zv::pruebas::modificadores;

TEST(NombresDeTeclasPrueba, NombresYTextos) {
  const std::vector<std::pair<std::uint16_t, std::string>> nombres = {
      {4, "A"},     {29, "Z"},     {30, "1"},      {39, "0"},    {40, "Retorno"}, {44, "Espacio"},
      {49, "\\"},   {53, "`"},     {58, "F1"},     {69, "F12"},  {75, "Re Pág"},  {79, "→"},
      {80, "←"},    {81, "↓"},     {82, "↑"},      {50, "0x32"}, {57, "0x39"},    {70, "0x46"},
      {83, "0x53"}, {255, "0xFF"}, {300, "0x12C"}, {0, "0x00"},  {3, "0x03"}};
  // Codes without a name fall back to uppercase hexadecimal with at least two digits: 3 gives 0x03
  // and 300 gives 0x12C.
  for (const auto& [u, n] : nombres) EXPECT_EQ(NombresDeTeclas::nombre(u), n) << u;

  const auto& todas = NombresDeTeclas::todas();
  // The range 4 to 82 has 79 codes and the list 73, so at least six are left out. Code that walks
  // the list can't assume consecutive values.
  ASSERT_EQ(todas.size(), 73u);
  EXPECT_EQ(std::vector<std::uint16_t>(todas.begin(), todas.begin() + 3), (std::vector<std::uint16_t>{4, 5, 6}));
  EXPECT_EQ(std::vector<std::uint16_t>(todas.end() - 3, todas.end()), (std::vector<std::uint16_t>{80, 81, 82}));
  EXPECT_TRUE(std::is_sorted(todas.begin(), todas.end()));

  // 15 sets all four modifier bits. The symbols come out in a fixed order, whatever order the
  // flags were combined in.
  EXPECT_EQ(NombresDeTeclas::simbolos(Modificadores(15)), "⌃⌥⇧⌘");
  EXPECT_EQ(NombresDeTeclas::simbolos(may | cmd), "⇧⌘");
  EXPECT_EQ(NombresDeTeclas::simbolos({}), "");
  EXPECT_EQ(NombresDeTeclas::texto({6, cmd}), "⌘C");
}

class BibliotecaDePerfilesPrueba : public ::testing::Test {
 protected:
  // No id is given here, so each test keeps the one list it gets and compares against that. The
  // second profile covers default settings and a name outside ASCII.
  std::vector<PerfilPropio> perfiles() {
    AjustesDePerfil a;
    a.conversiones = {ConversionDeTeclas({6, cmd}, {6, Modificadores::control})};
    a.clics = {ConversionDeClic(cmd, ConversionDeClic::Destino::derecho)};
    return {PerfilPropio("Trabajo", a), PerfilPropio("Casa — ñ", {})};
  }
  pruebas::CarpetaTemporal carpeta;
  plataforma::SumideroDeRegistro registro;
};

TEST_F(BibliotecaDePerfilesPrueba, IdaYVueltaPorLasPreferencias) {
  const auto lista = perfiles();
  const auto texto = BibliotecaDePerfiles::codificar(lista);
  EXPECT_EQ(texto.find('\n'), std::string::npos);
  EXPECT_TRUE(texto.starts_with(R"([{"id":")"));

  plataforma::PreferenciasDelUsuario preferencias(carpeta.ruta() / "preferencias.json");
  EXPECT_TRUE(BibliotecaDePerfiles::leer(preferencias).empty());  // nothing stored
  preferencias.fijar(std::string(BibliotecaDePerfiles::clave), texto);
  // A second object on the same path, opened while the first is still alive, shows that fijar has
  // already written the value to the file.
  plataforma::PreferenciasDelUsuario releidas(carpeta.ruta() / "preferencias.json");
  EXPECT_EQ(BibliotecaDePerfiles::leer(releidas), lista);

  EXPECT_EQ(BibliotecaDePerfiles::codificar({}), "[]");
  // An empty text counts as no profiles, not as damage: it logs nothing, unlike the malformed
  // texts tested further down.
  EXPECT_TRUE(BibliotecaDePerfiles::decodificar("").empty());
  EXPECT_TRUE(BibliotecaDePerfiles::decodificar("[]").empty());
  EXPECT_TRUE(registro.lineas().empty());
}

TEST_F(BibliotecaDePerfilesPrueba, UnNombreConBytesMalosSigueCodificandose) {
  auto lista = perfiles();
  // 0xC3 opens a two-byte UTF-8 sequence that never ends. It must become U+FFFD, because a failure
  // to encode this name would lose the whole list.
  lista[0].nombre = "Mal\xC3";
  const auto texto = BibliotecaDePerfiles::codificar(lista);
  ASSERT_FALSE(texto.empty());
  const auto leidos = BibliotecaDePerfiles::decodificar(texto);
  ASSERT_EQ(leidos.size(), 2u);
  EXPECT_EQ(leidos[0].nombre, "Mal\uFFFD");
  EXPECT_EQ(leidos[1], lista[1]);

  // A stored text with bad bytes reads too, with U+FFFD in their place.
  const auto crudo = R"([{"id":")" + lista[1].id.texto() + "\",\"nombre\":\"x\xFFy\",\"ajustes\":{}}]";
  const auto deCrudo = BibliotecaDePerfiles::decodificar(crudo);
  ASSERT_EQ(deCrudo.size(), 1u);
  EXPECT_EQ(deCrudo[0].nombre, "x\uFFFDy");
}

TEST_F(BibliotecaDePerfilesPrueba, UnPerfilIlegibleNoEscondeLosDemas) {
  const auto lista = perfiles();
  auto j = nlohmann::ordered_json::parse(BibliotecaDePerfiles::codificar(lista));
  j[0]["ajustes"]["clics"][0]["destino"] = "izquierdo";  // a newer version's value
  // The insertion moves the good profile from index 1 to 2, between no others, so decoding has to
  // go on past two bad entries in a row.
  j.insert(j.begin() + 1, nlohmann::ordered_json::parse(R"({"nombre":"sin id","ajustes":{}})"));

  const auto leidos = BibliotecaDePerfiles::decodificar(j.dump());
  EXPECT_EQ(leidos, std::vector<PerfilPropio>{lista[1]});
  // Both omissions share a single line that carries their count, 2.
  ASSERT_EQ(registro.lineas().size(), 1u);
  EXPECT_EQ(registro.lineas()[0].nivel, plataforma::NivelDeRegistro::error);
  EXPECT_NE(registro.lineas()[0].texto.find("omitidos por ilegibles: 2"), std::string::npos)
      << registro.lineas()[0].texto;

  registro.vaciar();
  for (const char* malo : {"no es json", "{}", "[1,2", "\"texto\""}) {
    EXPECT_TRUE(BibliotecaDePerfiles::decodificar(malo).empty()) << malo;
  }
  // One line for each of the four texts: invalid JSON, an object, a cut-off array and a bare
  // string.
  EXPECT_EQ(registro.lineas().size(), 4u);
}

}  // namespace
