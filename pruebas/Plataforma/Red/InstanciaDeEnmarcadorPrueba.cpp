/*
 * Drives an InstanciaDeEnmarcador directly, with bytes fed and taken by hand. Input goes through
 * alimentar to the framer's manejarEntrada and comes back as messages in recibidos, with the
 * unread rest counted by retenidos. Output goes from enviar through manejarSalida to the pieces
 * that tomarSalida returns. PrefijoDeUnByte serves the ordinary cases, while small local framers
 * that overrun a message or throw show that their errors end as a failed instance and do not reach
 * the caller.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "Plataforma/Red/EnmarcadorDePrueba.h"

namespace pl = zv::plataforma;
using zv::pruebas::bytes;
using zv::pruebas::PrefijoDeUnByte;
using zv::pruebas::texto;

namespace {

// Empties the received list after copying it, so each expectation sees just the messages that
// arrived since the previous call.
std::vector<std::string> tomarTextos(pl::InstanciaDeEnmarcador& i) {
  std::vector<std::string> r;
  for (auto& m : i.recibidos()) r.push_back(texto(m.contenido));
  i.recibidos().clear();
  return r;
}

TEST(InstanciaDeEnmarcador, EntregaMensajesEnterosPorMuyCortadosQueLleguen) {
  pl::InstanciaDeEnmarcador i(PrefijoDeUnByte::definicion());
  ASSERT_TRUE(i.arrancar());
  // Two whole messages and the start of a third in one read.
  i.alimentar(bytes({"\x03", "uno", "\x03", "dos", "\x04", "tr"}));
  EXPECT_EQ(tomarTextos(i), (std::vector<std::string>{"uno", "dos"}));
  // The two bytes are "tr": the length 4 was already consumed when its payload turned out to be
  // incomplete.
  EXPECT_EQ(i.retenidos(), 2u);
  // The payload completes in pieces; the next header comes with the last one.
  i.alimentar(bytes("e"));
  EXPECT_TRUE(tomarTextos(i).empty());
  // "s" completes "tres", "cuatro" follows whole, and the trailing length 2 waits without any
  // payload until "ok" arrives.
  i.alimentar(bytes({"s", "\x06", "cuatro", "\x02"}));
  EXPECT_EQ(tomarTextos(i), (std::vector<std::string>{"tres", "cuatro"}));
  i.alimentar(bytes("ok"));
  EXPECT_EQ(tomarTextos(i), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(i.retenidos(), 0u);
}

TEST(InstanciaDeEnmarcador, UnFinDeEntradaDescartaElMensajeAMedias) {
  pl::InstanciaDeEnmarcador i(PrefijoDeUnByte::definicion());
  i.arrancar();
  // 0xFD announces 253 bytes, the longest plain length here, since 0xFE and 0xFF are signals to
  // this framer. Two bytes leave it far from complete.
  i.alimentar(bytes({"\xfd", "ab"}));
  EXPECT_EQ(i.retenidos(), 2u);
  // The end of input drops the unfinished message and delivers nothing.
  i.terminarEntrada();
  EXPECT_TRUE(i.recibidos().empty());
  EXPECT_EQ(i.retenidos(), 0u);
  // A whole message, yet it must not be delivered once the input has ended.
  i.alimentar(bytes("\x01x"));
  EXPECT_TRUE(i.recibidos().empty());
}

TEST(InstanciaDeEnmarcador, ElEnmarcadorFallaLaEntradaOSeMarcaListoMasTarde) {
  // With true, iniciar answers marcaraListo, so arrancar returns false until the byte 0xFF makes
  // the framer call marcarListo.
  pl::InstanciaDeEnmarcador i(PrefijoDeUnByte::definicion(true));
  EXPECT_FALSE(i.arrancar());
  i.alimentar(bytes({"\x01", "a", "\xff"}));
  EXPECT_TRUE(i.lista());
  EXPECT_EQ(tomarTextos(i), (std::vector<std::string>{"a"}));
  // 0xFE makes manejarEntrada mark the failure and return at once, so the "b" behind it in the
  // same read is not delivered.
  i.alimentar(bytes({"\xfe", "\x01", "b"}));
  EXPECT_TRUE(i.fallida());
  EXPECT_FALSE(i.fallo());  // failed without an error of its own
  EXPECT_TRUE(i.recibidos().empty());
  i.alimentar(bytes({"\x01", "c"}));
  EXPECT_TRUE(i.recibidos().empty());
}

TEST(InstanciaDeEnmarcador, LaSalidaLlevaLaCabeceraYElMensajeSinCopiarlo) {
  pl::InstanciaDeEnmarcador i(PrefijoDeUnByte::definicion());
  i.arrancar();
  auto mensaje = bytes("hola");
  // Moving a vector keeps its heap block, so finding this address again in the second output piece
  // proves that the payload was not copied.
  const auto* datos = mensaje.data();
  i.enviar(std::move(mensaje), pl::MensajeDeEnmarcador(nullptr), true);
  auto salida = i.tomarSalida();
  ASSERT_EQ(salida.size(), 2u);
  EXPECT_EQ(salida[0], bytes("\x04"));
  EXPECT_EQ(texto(salida[1]), "hola");
  EXPECT_EQ(salida[1].data(), datos);
  EXPECT_TRUE(i.tomarSalida().empty());
}

TEST(InstanciaDeEnmarcador, PasarMasBytesDeLosQueTieneElMensajeFallaLaConexionSinLanzar) {
  // Writes a header, then asks for one byte more than the message has;
  // with `atrapa` it fails the connection itself, without it the error
  // escapes the framer.
  struct Exagera final : pl::ImplementacionDeEnmarcador {
    explicit Exagera(bool atrapa) : atrapa(atrapa) {}
    ResultadoDeInicio iniciar(pl::InstanciaDeEnmarcador&) override { return ResultadoDeInicio::listo; }
    std::size_t manejarEntrada(pl::InstanciaDeEnmarcador&) override { return 0; }
    void manejarSalida(pl::InstanciaDeEnmarcador& i, const pl::MensajeDeEnmarcador&, std::size_t n, bool) override {
      const std::uint8_t cabecera = static_cast<std::uint8_t>(n);
      i.escribirSalida({&cabecera, 1});
      // Here the exception leaves manejarSalida with the header already written, so enviar has to
      // absorb it and drop that header.
      if (!atrapa) return i.escribirSalidaSinCopiar(n + 1);
      try {
        i.escribirSalidaSinCopiar(n + 1);
      } catch (const pl::ErrorDeRed& e) {
        EXPECT_EQ(e.codigo(), EINVAL);
        i.marcarFallido(std::nullopt);
      }
    }
    void despertar(pl::InstanciaDeEnmarcador&) override {}
    bool detener(pl::InstanciaDeEnmarcador&) override { return true; }
    void limpiar(pl::InstanciaDeEnmarcador&) override {}
    bool atrapa;
  };
  for (const bool atrapa : {true, false}) {
    SCOPED_TRACE(atrapa ? "el enmarcador atrapa el error" : "el error se le escapa");
    pl::InstanciaDeEnmarcador i(std::make_shared<const pl::DefinicionDeEnmarcador>(
        "exagera", [atrapa](pl::InstanciaDeEnmarcador&) { return std::make_unique<Exagera>(atrapa); }));
    i.arrancar();
    EXPECT_NO_THROW(i.enviar(bytes("abc"), pl::MensajeDeEnmarcador(nullptr), true));
    EXPECT_TRUE(i.fallida());
    // Both ways give the same result: failed, with no error to report, even when an ErrorDeRed
    // escaped.
    EXPECT_FALSE(i.fallo());
    // Nothing goes out that the connection could still write.
    if (!atrapa) {
      EXPECT_TRUE(i.tomarSalida().empty());
    }
    // Sending on a failed instance must neither throw nor revive it.
    i.enviar(bytes("d"), pl::MensajeDeEnmarcador(nullptr), true);
    i.tomarSalida();
    EXPECT_TRUE(i.fallida());
  }
}

TEST(InstanciaDeEnmarcador, UnEnmarcadorQueLanzaAlLeerFallaLaConexion) {
  struct Lanza final : pl::ImplementacionDeEnmarcador {
    ResultadoDeInicio iniciar(pl::InstanciaDeEnmarcador&) override { return ResultadoDeInicio::listo; }
    // A std::runtime_error is not an ErrorDeRed, so the instance must cope with foreign exceptions
    // too. The unread "x" is then dropped.
    std::size_t manejarEntrada(pl::InstanciaDeEnmarcador&) override { throw std::runtime_error("roto"); }
    void manejarSalida(pl::InstanciaDeEnmarcador&, const pl::MensajeDeEnmarcador&, std::size_t, bool) override {}
    void despertar(pl::InstanciaDeEnmarcador&) override {}
    bool detener(pl::InstanciaDeEnmarcador&) override { return true; }
    void limpiar(pl::InstanciaDeEnmarcador&) override {}
  };
  pl::InstanciaDeEnmarcador i(std::make_shared<const pl::DefinicionDeEnmarcador>(
      "lanza", [](pl::InstanciaDeEnmarcador&) { return std::make_unique<Lanza>(); }));
  i.arrancar();
  EXPECT_NO_THROW(i.alimentar(bytes("x")));
  EXPECT_TRUE(i.fallida());
  EXPECT_EQ(i.retenidos(), 0u);
}

}  // namespace
