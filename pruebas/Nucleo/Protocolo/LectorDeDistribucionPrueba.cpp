#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nucleo/Protocolo/LectorDeDistribucion.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Plataforma/Teclado/FuentesDeEntrada.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/HiloPrincipalDePrueba.h"

namespace pl = zv::plataforma;
using zv::DistribucionDelTeclado;
using zv::TeclaDeLaDistribucion;

namespace {

class LectorDeDistribucionPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    pl::FuentesDeEntrada::reiniciar();
    pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("de", "Alemán", "de"));
    pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("fr", "Francés", "fr"));
    pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("frMac", "Francés (Mac)", "fr(mac)"));
    pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("jp", "Japonés", "jp"));
    pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("sinNombre", std::nullopt, "us"));
    pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::metodoDeEntrada("kotoeri", "Kotoeri"));
  }
  void TearDown() override { pl::FuentesDeEntrada::reiniciar(); }

  std::optional<DistribucionDelTeclado> leer(const std::string& fuente) {
    EXPECT_TRUE(pl::FuentesDeEntrada::seleccionar(fuente));
    return zv::pruebas::enHiloPrincipal([] { return zv::LectorDeDistribucion::leer(); });
  }
  static const TeclaDeLaDistribucion& tecla(const DistribucionDelTeclado& d, std::uint16_t codigo) {
    for (const auto& t : d.teclas)
      if (t.codigo == codigo) return t;
    throw std::runtime_error("sin tecla " + std::to_string(codigo));
  }

  zv::pruebas::HiloPrincipalDePrueba principal_;
};

TEST_F(LectorDeDistribucionPrueba, CuarentaYOchoTeclasEnOrdenSinReturn) {
  std::vector<std::uint16_t> esperados;
  for (std::uint16_t c = 0; c <= 47; ++c)
    if (c != 36) esperados.push_back(c);
  esperados.push_back(50);
  EXPECT_EQ(
      std::vector<std::uint16_t>(zv::LectorDeDistribucion::codigos.begin(), zv::LectorDeDistribucion::codigos.end()),
      esperados);

  for (const char* fuente : {"com.apple.keylayout.US", "de", "fr"}) {
    SCOPED_TRACE(fuente);
    auto d = leer(fuente);
    ASSERT_TRUE(d);
    std::vector<std::uint16_t> codigos;
    for (const auto& t : d->teclas) codigos.push_back(t.codigo);
    EXPECT_EQ(codigos, esperados);
  }
}

// The stand-in types what the XKB database types on the Mac's keys: codes
// 10 and 50 are the ISO key and the grave-accent key wherever the layout
// puts them, and a dead key with Space gives its spacing accent, as on a
// Mac (´ ¨, and ˆ ˜ where ^ and ~ have keys of their own).
TEST_F(LectorDeDistribucionPrueba, CaracteresDeCadaDistribucionEnLosCuatroEstados) {
  struct Caso {
    const char* fuente;
    TeclaDeLaDistribucion tecla;
  };
  const Caso casos[] = {
      {"com.apple.keylayout.US", {0, "a", "A", "å", "Å"}},
      {"com.apple.keylayout.US", {16, "y", "Y", "¥", "¼"}},
      {"com.apple.keylayout.US", {19, "2", "@", "™", "€"}},
      {"com.apple.keylayout.US", {14, "e", "E", "´", "´"}},  // Option-e is a dead acute
      {"com.apple.keylayout.US", {32, "u", "U", "¨", "¨"}},  // Option-u a dead diaeresis
      {"com.apple.keylayout.US", {34, "i", "I", "ˆ", "ˆ"}},  // Option-i a dead circumflex
      {"com.apple.keylayout.US", {45, "n", "N", "˜", "˜"}},  // Option-n a dead tilde
      {"com.apple.keylayout.US", {10, "§", "±", "§", "±"}},  // the ISO key
      {"de", {16, "z", "Z", "←", "¥"}},                      // QWERTZ
      {"de", {6, "y", "Y", "»", "›"}},
      {"de", {41, "ö", "Ö", "˝", "\u0323"}},
      {"de", {10, "^", "°", "′", "″"}},  // a dead circumflex, the layout's only ^, then its own Shift state
      {"de", {24, "´", "`", "¸", "˛"}},  // dead acute and grave
      {"de", {50, "<", ">", "|", ""}},
      {"fr", {0, "q", "Q", "@", "Ω"}},  // AZERTY
      {"fr", {12, "a", "A", "æ", "Æ"}},
      {"fr", {13, "z", "Z", "«", "<"}},
      {"fr", {18, "&", "1", "¹", "¡"}},
      {"fr", {33, "^", "¨", "¨", "°"}},  // the dead circumflex key
      {"frMac", {10, "@", "#", "·", "Ÿ"}},
      {"frMac", {50, "<", ">", "", ""}},
      {"jp", {10, "", "", "", ""}},  // Zenkaku/Hankaku prints nothing
  };
  for (const auto& [fuente, esperada] : casos) {
    SCOPED_TRACE(std::string(fuente) + " " + std::to_string(esperada.codigo));
    auto d = leer(fuente);
    ASSERT_TRUE(d);
    EXPECT_EQ(tecla(*d, esperada.codigo), esperada);
  }
  EXPECT_EQ(leer("de")->nombre, "Alemán");
  EXPECT_EQ(leer("com.apple.keylayout.US")->nombre, "U.S.");
}

TEST_F(LectorDeDistribucionPrueba, SinFuenteOSinDatosNoHayDistribucion) {
  auto d = leer("sinNombre");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->nombre, "");
  EXPECT_EQ(d->teclas.size(), 48u);

  EXPECT_FALSE(leer("kotoeri"));

  auto sinBytes = std::make_shared<pl::DatosDeDistribucion>(pl::DatosDeDistribucion::de("us"));
  sinBytes->sinBytes = true;
  pl::FuentesDeEntrada::fijarDatos("sinNombre", sinBytes);
  EXPECT_FALSE(leer("sinNombre"));

  pl::FuentesDeEntrada::quitarSeleccion();
  EXPECT_FALSE(zv::pruebas::enHiloPrincipal([] { return zv::LectorDeDistribucion::leer(); }));
}

TEST_F(LectorDeDistribucionPrueba, TraduccionesForzadasSoloCambianSuCampo) {
  const std::u16string veinte = u"abcdefghijklmnopqrst";
  // 15 units, then a pair split by the cut at 16.
  const std::u16string conPar = std::u16string(15, u'x') + u"\U0001F600";
  struct Caso {
    const char* nombre;
    pl::TraduccionForzada forzada;
    std::string esperado;
  };
  const Caso casos[] = {
      {"estado de error", {-50, 1, u"a"}, ""},
      {"largo cero", {0, 0, u"a"}, ""},
      {"largo mayor que el búfer", {0, 20, veinte}, "abcdefghijklmnop"},
      {"par cortado", {0, 17, conPar}, std::string(15, 'x') + "\uFFFD"},
      {"par entero", {0, 2, u"\U0001F600"}, "\U0001F600"},
      {"tabulador en medio", {0, 3, u"a\tb"}, ""},
      {"borrar", {0, 1, u"\x7F"}, ""},
      {"escape", {0, 1, u"\x1B"}, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    pl::FuentesDeEntrada::reiniciar();
    pl::FuentesDeEntrada::forzarTraduccion("com.apple.keylayout.US", 0, 8, c.forzada);
    auto d = leer("com.apple.keylayout.US");
    ASSERT_TRUE(d);
    const auto& a = tecla(*d, 0);
    EXPECT_EQ(a.conOpcion, c.esperado);
    EXPECT_EQ(a.sinModificador, "a");
    EXPECT_EQ(a.conMayus, "A");
    EXPECT_EQ(a.conMayusOpcion, "Å");
    EXPECT_TRUE(zv::esUtf8Valido(a.conOpcion));

    // What the viewer decodes is what was read.
    const zv::Mensaje m = zv::Mensaje::DistribucionDelTeclado{*d};
    auto leido = zv::Mensaje::decodificando(m.codificado());
    ASSERT_TRUE(leido);
    EXPECT_EQ(*leido, m);
  }
}

TEST_F(LectorDeDistribucionPrueba, UnaTeclaMuertaSeCompletaConSuEspacioForzado) {
  // The Space that completes a dead key is a translation of its own.
  pl::FuentesDeEntrada::forzarTraduccion("de", 49, 0, {0, 1, u"!"});
  auto d = leer("de");
  ASSERT_TRUE(d);
  EXPECT_EQ(tecla(*d, 10).sinModificador, "!");
  EXPECT_EQ(tecla(*d, 10).conMayus, "°");
}

}  // namespace
