/*
 * Checks how key codes become UTF-16 text under named layouts, and how the list of input sources
 * announces a change of selection. Most translation cases go through `traducir`, which makes one
 * call and returns status, text and dead-key state together. Feeding that state into the next call
 * is what spells a two-key sequence. The input sources are process-wide, so their test resets them
 * before and after.
 */
#include <gtest/gtest.h>

#include <string>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"
#include "Plataforma/Teclado/FuentesDeEntrada.h"
#include "Plataforma/Teclado/TraduccionDeTeclas.h"

namespace pl = zv::plataforma;
namespace mod = pl::estadosDeModificadores;

namespace {

// Result of one key press. `muerto` is the state after the call, and 0 means no accent is waiting.
struct Traduccion {
  std::int32_t estado;
  std::u16string texto;
  std::uint32_t muerto;
};

// `muerto` is taken by value and updated in place by the translation, so the caller's own state
// stays as it was and one dead key can be tried with several following keys. `maximo` must not
// exceed the 16 units of the local buffer.
Traduccion traducir(const pl::DatosDeDistribucion& d, std::uint16_t codigo, std::uint32_t modificadores,
                    std::uint32_t muerto = 0, std::uint16_t accion = pl::accionesDeTecla::abajo,
                    std::uint32_t opciones = 0, std::size_t maximo = 16) {
  char16_t b[16] = {};
  // Starts at a value no call here should produce. If the translation left it untouched, the `min`
  // below would still keep the read within `maximo`.
  std::size_t largo = 99;
  const auto e =
      pl::traducirTecla(&d, codigo, accion, modificadores, pl::tipoDeTeclado(), opciones, muerto, maximo, largo, b);
  return {e, std::u16string(b, std::min(largo, maximo)), muerto};
}

TEST(TraduccionDeTeclas, TeclasDeControlYTeclasSinLugar) {
  const auto us = pl::DatosDeDistribucion::de("us");
  // The last three codes type nothing, yet the status must still be 0: a key without a character
  // is no error.
  const std::pair<std::uint16_t, std::u16string> casos[] = {
      {36, u"\r"}, {48, u"\t"}, {51, u"\b"}, {53, u"\x1B"}, {49, u" "}, {52, u""}, {127, u""}, {9999, u""},
  };
  for (const auto& [codigo, texto] : casos) {
    SCOPED_TRACE(codigo);
    auto t = traducir(us, codigo, 0);
    EXPECT_EQ(t.estado, 0);
    EXPECT_EQ(t.texto, texto);
  }
  EXPECT_EQ(traducir(us, 0, mod::bloqueoDeMayusculas).texto, u"A");
  // Control reduces the letter to its low five bits: 'a' is 0x61, which gives 0x01.
  EXPECT_EQ(traducir(us, 0, mod::control).texto, u"\x01");
  EXPECT_EQ(traducir(us, 0, 0, 0, pl::accionesDeTecla::arriba).texto, u"");
  EXPECT_EQ(traducir(us, 0, 0, 0, 7).estado, pl::estadosDeTraduccion::parametroIncorrecto);
}

TEST(TraduccionDeTeclas, TeclasMuertasPorLasTablasDeComposicion) {
  const auto de = pl::DatosDeDistribucion::de("de");
  // The dead circumflex (left of 1, the ISO key) leaves its state and types nothing ...
  auto muerta = traducir(de, 10, 0);
  EXPECT_EQ(muerta.estado, 0);
  EXPECT_EQ(muerta.texto, u"");
  // Must stop here on 0, since the calls below would otherwise be plain key presses.
  ASSERT_NE(muerta.muerto, 0u);
  // ... and combines with the next key, or comes out before it.
  EXPECT_EQ(traducir(de, 14, 0, muerta.muerto).texto, u"ê");
  EXPECT_EQ(traducir(de, 49, 0, muerta.muerto).texto, u"^");
  // The b does not combine with the circumflex, so both characters come out in one call and the
  // state is cleared.
  auto ajena = traducir(de, 11, 0, muerta.muerto);
  EXPECT_EQ(ajena.texto, u"^b");
  EXPECT_EQ(ajena.muerto, 0u);
  // Without dead-key processing the key gives its own character at once.
  auto directa = traducir(de, 10, 0, 0, pl::accionesDeTecla::abajo, pl::traduccionSinTeclasMuertas);
  EXPECT_EQ(directa.texto, u"^");
  EXPECT_EQ(directa.muerto, 0u);
}

TEST(TraduccionDeTeclas, LasTeclasDeUnaMacEnCadaDistribucion) {
  struct Caso {
    const char* distribucion;
    std::uint16_t codigo;
    std::uint32_t modificadores;
    std::u16string texto;  // the key, then Space when it is dead
  };
  // A code names a position, not a character: 10 gives § on us(mac), ^ on de and @ on fr(mac).
  const Caso casos[] = {
      // The ISO key and the grave-accent key, as each layout places them.
      {"us(mac)", 10, 0, u"§"},
      {"us(mac)", 50, 0, u"`"},
      {"de", 10, mod::mayusculas, u"°"},
      {"de", 50, 0, u"<"},
      {"de(mac)", 50, mod::mayusculas, u">"},
      {"fr(mac)", 10, 0, u"@"},
      {"fr(mac)", 10, mod::mayusculas, u"#"},
      {"fr(mac)", 50, 0, u"<"},
      {"gb(mac)", 10, 0, u"§"},
      {"gb(mac)", 50, 0, u"`"},
      // A dead key ended by Space: the spacing accent, never ASCII ' or ".
      {"us(mac)", 14, mod::opcion, u"´"},
      {"us(mac)", 32, mod::opcion, u"¨"},
      {"us(mac)", 34, mod::opcion, u"ˆ"},  // ^ has a key of its own here
      {"us(mac)", 45, mod::opcion, u"˜"},
      {"us(mac)", 50, mod::opcion, u"`"},
      {"de", 24, 0, u"´"},
      {"de", 10, 0, u"^"},  // the layout's only ^
      {"fr", 33, mod::mayusculas, u"¨"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.distribucion) + " " + std::to_string(c.codigo));
    const auto d = pl::DatosDeDistribucion::de(c.distribucion);
    auto t = traducir(d, c.codigo, c.modificadores);
    // A dead key has typed nothing so far, so Space (49) is sent with its state to bring out the
    // accent. Keys that typed at once keep their first result.
    if (t.muerto != 0) t = traducir(d, 49, 0, t.muerto);
    EXPECT_EQ(t.estado, 0);
    EXPECT_EQ(t.texto, c.texto);
  }
  // A dead key before a key it does not combine with comes out as the accent.
  const auto us = pl::DatosDeDistribucion::de("us(mac)");
  const auto agudo = traducir(us, 14, mod::opcion);
  EXPECT_EQ(traducir(us, 7, 0, agudo.muerto).texto, u"´x");
}

TEST(TraduccionDeTeclas, BuferCortoYDistribucionInexistente) {
  const auto us = pl::DatosDeDistribucion::de("us");
  // The letter needs one unit and the stated room is 0, which must be reported rather than cut
  // short.
  auto corta = traducir(us, 0, 0, 0, pl::accionesDeTecla::abajo, 0, 0);
  EXPECT_EQ(corta.estado, pl::estadosDeTraduccion::buferDemasiadoCorto);

  // Asking for an unknown layout still returns an object. The failure appears only when it is used
  // to translate.
  const auto nada = pl::DatosDeDistribucion::de("no-existe(tampoco)");
  EXPECT_EQ(traducir(nada, 0, 0).estado, pl::estadosDeTraduccion::parametroIncorrecto);
  std::uint32_t muerto = 0;
  std::size_t largo = 0;
  EXPECT_EQ(pl::traducirTecla(nullptr, 0, 0, 0, 0, 0, muerto, 0, largo, nullptr),
            pl::estadosDeTraduccion::parametroIncorrecto);
}

TEST(TraduccionDeTeclas, CadaDistribucionSeCompilaUnaVez) {
  const auto it = pl::DatosDeDistribucion::de("it");
  traducir(it, 0, 0);
  // Read after a first translation, so the work for this layout is already counted. It is compared
  // with itself and not with a fixed number because other tests compile layouts too.
  const auto despues = pl::distribucionesCompiladas();
  for (int i = 0; i < 5; ++i) traducir(it, static_cast<std::uint16_t>(i), mod::opcion);
  EXPECT_EQ(pl::distribucionesCompiladas(), despues);
}

TEST(FuentesDeEntrada, ElegirOtraFuenteAvisaPorElCentroDistribuido) {
  pl::FuentesDeEntrada::reiniciar();
  int avisos = 0;
  auto& centro = pl::CentroDeNotificaciones::distribuido();
  auto obs = centro.agregarObservador(pl::FuentesDeEntrada::notificacionDeCambio, std::nullopt,
                                      [&](const pl::Notificacion&) { ++avisos; });
  pl::FuentesDeEntrada::agregar(pl::FuenteDeEntrada::distribucion("de", "Alemán", "de"));
  EXPECT_TRUE(pl::FuentesDeEntrada::seleccionar("de"));
  EXPECT_TRUE(pl::FuentesDeEntrada::seleccionar("de"));  // already selected
  EXPECT_FALSE(pl::FuentesDeEntrada::seleccionar("nada"));
  // Of the three calls only the first changed the selection. Choosing the same source again
  // succeeds without a notice, and an unknown id fails without one. The count is read straight
  // away, so notices must arrive before `seleccionar` returns.
  EXPECT_EQ(avisos, 1);
  EXPECT_EQ(pl::FuentesDeEntrada::actual()->nombreLocalizado, "Alemán");
  pl::FuentesDeEntrada::quitarSeleccion();
  EXPECT_FALSE(pl::FuentesDeEntrada::actual());
  EXPECT_EQ(avisos, 2);
  // The observer writes to a local counter, so it has to go before the test ends. Removing it here
  // also keeps the reset below from reaching it.
  centro.quitarObservador(obs);
  pl::FuentesDeEntrada::reiniciar();
  EXPECT_EQ(pl::FuentesDeEntrada::actual()->id, "com.apple.keylayout.US");
}

}  // namespace
