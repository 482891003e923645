#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Nucleo/Red/Enmarcado.h"
#include "pruebas/Nucleo/Protocolo/BytesDePrueba.h"

namespace pl = zv::plataforma;
using zv::Enmarcado;
using zv::pruebas::b;
using zv::pruebas::t;
using zv::pruebas::u32;
using zv::pruebas::operator+;

namespace {

std::vector<std::string> tomar(pl::InstanciaDeEnmarcador& i) {
  std::vector<std::string> r;
  for (auto& m : i.recibidos()) {
    EXPECT_TRUE(m.esCompleto);
    EXPECT_EQ(m.mensaje.definicion(), Enmarcado::definicion());
    r.emplace_back(m.contenido.begin(), m.contenido.end());
  }
  i.recibidos().clear();
  return r;
}

struct Instancia : pl::InstanciaDeEnmarcador {
  Instancia() : pl::InstanciaDeEnmarcador(Enmarcado::definicion()) { EXPECT_TRUE(arrancar()); }
};

TEST(Enmarcado, SuEtiquetaEsLaPalabraDeSalYSuDefinicionEsUnaSola) {
  EXPECT_EQ(Enmarcado::definicion()->etiqueta(), "zvenlazado");
  EXPECT_EQ(Enmarcado::definicion()->etiqueta(), zv::CodigoDeEmparejamiento::palabraDeSal);
  std::vector<const void*> vistas(8);
  std::vector<std::thread> hilos;
  for (auto& v : vistas) hilos.emplace_back([&v] { v = Enmarcado::definicion().get(); });
  for (auto& h : hilos) h.join();
  for (auto* v : vistas) EXPECT_EQ(v, Enmarcado::definicion().get());
}

TEST(Enmarcado, CortaElFlujoEnMensajesPorSuCabecera) {
  Instancia i;
  // Two messages in one segment.
  i.alimentar(b({0, 0, 0, 3}) + t("uno") + b({0, 0, 0, 3, 'd', 'o', 's'}));
  EXPECT_EQ(tomar(i), (std::vector<std::string>{"uno", "dos"}));
  // A header split over two segments.
  i.alimentar(b({0, 0}));
  EXPECT_TRUE(tomar(i).empty());
  i.alimentar(b({0, 4, 't', 'r'}));
  EXPECT_TRUE(tomar(i).empty());
  i.alimentar(b({'e', 's'}));
  EXPECT_EQ(tomar(i), (std::vector<std::string>{"tres"}));
  // An empty message, then the next header right after it.
  i.alimentar(b({0, 0, 0, 0, 0, 0, 0, 1, '!'}));
  EXPECT_EQ(tomar(i), (std::vector<std::string>{"", "!"}));
  EXPECT_FALSE(i.fallida());
  EXPECT_EQ(i.retenidos(), 0u);
}

TEST(Enmarcado, TramasVaciasDesalineadasNoAcumulanMemoria) {
  // One stray byte, then nothing but zeros: every later header is cut
  // across two reads, and each one announces an empty message.
  Instancia i;
  i.alimentar(b({0}));
  const std::vector<std::uint8_t> ceros(16 * 1024, 0);
  std::size_t vacios = 0;
  for (int lectura = 0; lectura < 1024; ++lectura) {
    i.alimentar(ceros);
    for (const auto& m : i.recibidos()) vacios += m.contenido.empty();
    i.recibidos().clear();
    ASSERT_LE(i.retenidos(), 3u) << "lectura " << lectura;
    ASSERT_LE(i.memoriaRetenida(), 64u) << "lectura " << lectura;
  }
  EXPECT_EQ(vacios, (1 + 1024 * ceros.size()) / 4);
  EXPECT_FALSE(i.fallida());
}

TEST(Enmarcado, UnMensajeQueLlegaEnTrozosSeJuntaYLoQueSigueSeCortaSinRetener) {
  Instancia i;
  // The header in two reads, the payload in three, the next message with
  // the last piece.
  for (const auto& trozo : {b({0, 0}), b({0, 5, 'u'}), b({'n', 'o'}), b({'!', '?', 0, 0, 0, 1, 'x', 0})}) {
    i.alimentar(trozo);
  }
  EXPECT_EQ(tomar(i), (std::vector<std::string>{"uno!?", "x"}));
  EXPECT_EQ(i.retenidos(), 1u);
  i.alimentar(b({0, 0, 2, 'o', 'k'}));
  EXPECT_EQ(tomar(i), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(i.retenidos(), 0u);
}

TEST(Enmarcado, QuienSeDetieneAUnByteDelFinDeUnaTramaRetieneLoQueEnvioYNoMas) {
  // However the reads cut the bytes, the unfinished message never holds
  // more than its announced length, and all of it once it is whole.
  struct Caso {
    std::uint32_t longitud;
    std::size_t lectura;
  };
  for (const auto [longitud, lectura] :
       {Caso{64 * 1024, 16 * 1024}, Caso{64 * 1024, 1500}, Caso{16 * 1024, 4096}, Caso{4 * 1024, 100}}) {
    SCOPED_TRACE(testing::Message() << longitud << " en lecturas de " << lectura);
    const auto flujo = u32(longitud) + std::vector<std::uint8_t>(longitud - 1, 'x');
    Instancia i;
    for (std::size_t desde = 0; desde < flujo.size(); desde += lectura) {
      i.alimentar(std::span(flujo).subspan(desde, std::min(lectura, flujo.size() - desde)));
      ASSERT_LE(i.memoriaRetenida(), longitud) << "tras " << desde << " bytes";
    }
    EXPECT_EQ(i.retenidos(), longitud - 1);
    i.alimentar(b({'!'}));
    const auto llegados = tomar(i);
    ASSERT_EQ(llegados.size(), 1u);
    EXPECT_EQ(llegados[0].size(), longitud);
    EXPECT_EQ(i.memoriaRetenida(), 0u);
  }
}

TEST(Enmarcado, AceptaHasta32MiBYFallaConEMSGSIZEPorEncima) {
  {
    Instancia i;
    i.alimentar(b({0x02, 0, 0, 0}));
    const std::vector<std::uint8_t> trozo(1024 * 1024, 'x');
    for (int k = 0; k < 32; ++k) i.alimentar(trozo);
    auto& llegados = i.recibidos();
    ASSERT_EQ(llegados.size(), 1u);
    EXPECT_EQ(llegados.front().contenido.size(), 33554432u);
    EXPECT_FALSE(i.fallida());
  }
  {
    Instancia i;
    i.alimentar(b({0x02, 0, 0, 0x01, 'a', 'b'}));
    EXPECT_TRUE(i.fallida());
    ASSERT_TRUE(i.fallo());
    EXPECT_EQ(*i.fallo(), pl::ErrorDeRed::posix(EMSGSIZE));
    EXPECT_TRUE(i.recibidos().empty());
    EXPECT_EQ(i.retenidos(), 0u);
  }
  {
    // A good message ahead of a bad header is delivered; the failure
    // comes after it.
    Instancia i;
    i.alimentar(b({0, 0, 0, 1, 'a', 0xff, 0xff, 0xff, 0xff}));
    EXPECT_EQ(tomar(i), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(i.fallida());
  }
}

// A framer message that sets the limit, as a connection's owner sends it.
void limitar(pl::InstanciaDeEnmarcador& i, std::int64_t bytes) {
  pl::MensajeDeEnmarcador ajuste(Enmarcado::definicion());
  ajuste.fijar(std::string(Enmarcado::claveDeLongitudMaxima), bytes);
  i.enviar({}, ajuste, true);
}

TEST(Enmarcado, SuLimiteSeFijaPorConexionDesdeLaCabeceraSiguiente) {
  struct Caso {
    std::int64_t limite;
    std::vector<std::uint8_t> cabecera;
    bool falla;
  };
  const Caso casos[] = {
      {65536, b({0, 1, 0, 0}), false},  // exactly the limit
      {65536, b({0, 1, 0, 1}), true},   // one byte more: refused at the header
      {65536, b({0, 0x0f, 0x42, 0x40}), true},
      {-1, b({0, 0, 0, 0}), false},  // a negative limit is no limit below zero
      {-1, b({0, 0, 0, 1}), true},
      // Never above the one every receiver keeps.
      {std::int64_t{1} << 40, b({0x02, 0, 0, 0x01}), true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(testing::Message() << caso.limite << " " << testing::PrintToString(caso.cabecera));
    Instancia i;
    limitar(i, caso.limite);
    // Setting it puts nothing on the wire.
    EXPECT_TRUE(i.tomarSalida().empty());
    i.alimentar(caso.cabecera);
    EXPECT_EQ(i.fallida(), caso.falla);
    if (caso.falla) {
      EXPECT_EQ(i.fallo(), pl::ErrorDeRed::posix(EMSGSIZE));
    }
    // Nothing is held for a message announced beyond the limit.
    EXPECT_EQ(i.memoriaRetenida(), 0u);
  }
  {  // Raised again, the next header may announce more; the framer is one per connection.
    Instancia i, otra;
    limitar(i, 16);
    i.alimentar(b({0, 0, 0, 3}) + t("uno"));
    limitar(i, Enmarcado::longitudMaxima);
    i.alimentar(b({0, 0, 0, 17}) + t("diecisiete bytes!"));
    otra.alimentar(b({0, 0, 0, 17}) + t("diecisiete bytes!"));
    EXPECT_EQ(tomar(i), (std::vector<std::string>{"uno", "diecisiete bytes!"}));
    EXPECT_EQ(tomar(otra), (std::vector<std::string>{"diecisiete bytes!"}));
    EXPECT_FALSE(i.fallida());
  }
}

TEST(Enmarcado, UnFinAMitadDeCabeceraODeMensajeNoEntregaNada) {
  for (const auto& parcial : {b({0, 0}), b({0, 0, 0, 9, 'm', 'e', 'd', 'i', 'o'})}) {
    Instancia i;
    i.alimentar(parcial);
    i.terminarEntrada();
    EXPECT_TRUE(i.recibidos().empty());
    EXPECT_FALSE(i.fallida());
  }
}

TEST(Enmarcado, EscribeLaLongitudYPasaElMensajeSinCopiarlo) {
  Instancia i;
  auto mensaje = t("cinco");
  const auto* datos = mensaje.data();
  i.enviar(std::move(mensaje), pl::MensajeDeEnmarcador(Enmarcado::definicion()), true);
  auto salida = i.tomarSalida();
  ASSERT_EQ(salida.size(), 2u);
  EXPECT_EQ(salida[0], b({0, 0, 0, 5}));
  EXPECT_EQ(salida[1], t("cinco"));
  EXPECT_EQ(salida[1].data(), datos);
  // An empty message is a header of zeros alone.
  i.enviar({}, pl::MensajeDeEnmarcador(Enmarcado::definicion()), true);
  EXPECT_EQ(i.tomarSalida(), std::vector<std::vector<std::uint8_t>>{b({0, 0, 0, 0})});
}

}  // namespace
