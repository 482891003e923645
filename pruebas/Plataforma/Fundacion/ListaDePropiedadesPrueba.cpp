/*
 * Writes property lists as XML and as binary and reads them back, then feeds the reader broken
 * input. The reader gets only bytes, without being told the format, and answers with an empty
 * result when they are no list.
 */
#include <gtest/gtest.h>

#include <string>

#include "Plataforma/Fundacion/ListaDePropiedades.h"

namespace pl = zv::plataforma;

namespace {

// The span only points into the string, which must outlive it.
std::span<const std::uint8_t> bytesDe(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ListaDePropiedades, IdaYVueltaEnXMLYBinario) {
  pl::DiccionarioDePropiedades interior{{"Start Dictation…", {std::string("Diktat starten …")}}};
  pl::ValorDePropiedad v{pl::DiccionarioDePropiedades{
      {"de", {interior}},
      {"numero", {std::int64_t{-3}}},
      {"real", {2.5}},
      {"si", {true}},
      {"fecha", {std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))}},
      {"datos", {std::vector<std::uint8_t>{0, 1, 255}}},
      {"lista", {pl::ListaDeValores{{std::string("a")}, {std::int64_t{1}}}}},
  }};
  // Equality also covers the kinds, so an integer must not come back as a real. The date is in
  // whole seconds, which is all the XML form holds.
  for (auto formato : {pl::FormatoDeLista::xml, pl::FormatoDeLista::binario}) {
    auto bytes = pl::escribirListaDePropiedades(v, formato);
    ASSERT_TRUE(bytes);
    auto leido = pl::leerListaDePropiedades(*bytes);
    ASSERT_TRUE(leido);
    EXPECT_EQ(*leido, v);
  }
}

TEST(ListaDePropiedades, LoQueNoEsUnaListaNoDaNada) {
  const std::string casos[] = {
      "",
      "no es una lista",
      "bplist00\xFF\xFF\xFF",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
  };
  for (const auto& c : casos) EXPECT_FALSE(pl::leerListaDePropiedades(bytesDe(c))) << c;

  // Nesting far deeper than any real list is refused, not followed.
  std::string hondo = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  // The tags are balanced, so only the depth of 200 can cause the refusal.
  for (int i = 0; i < 200; ++i) hondo += "<array>";
  for (int i = 0; i < 200; ++i) hondo += "</array>";
  hondo += "</plist>";
  EXPECT_FALSE(pl::leerListaDePropiedades(bytesDe(hondo)));
}

}  // namespace
