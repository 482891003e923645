#include <gtest/gtest.h>

#include <deque>

#include "Nucleo/VNC/Inflador.h"
#include "Nucleo/VNC/LectorRFB.h"
#include "pruebas/Nucleo/VNC/ApoyoRFB.h"

namespace pl = zv::plataforma;
using zv::FallaVNC;
using zv::Inflador;
using zv::LectorRFB;
using zv::pruebas::Bytes;
using zv::pruebas::fallaDe;

namespace {

// A reader whose transport hands over the given chunks, then reports the
// server's close; it counts how often it was asked.
struct LectorPorTrozos {
  explicit LectorPorTrozos(std::deque<Bytes> t)
      : trozos(std::make_shared<std::deque<Bytes>>(std::move(t))),
        pedidos(std::make_shared<int>(0)),
        lector([t = trozos, p = pedidos]() -> pl::Asincrono<Bytes> {
          ++*p;
          if (t->empty()) throw FallaVNC::red("el servidor cerró la conexión");
          Bytes b = std::move(t->front());
          t->pop_front();
          co_return b;
        }) {}
  std::shared_ptr<std::deque<Bytes>> trozos;
  std::shared_ptr<int> pedidos;
  LectorRFB lector;
};

Bytes bytesDe(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(LectorRFB, LeeCuentasExactasAtravesDeTrozosDeCualquierTamano) {
  // Empty chunks (nothing came this time) are asked again.
  LectorPorTrozos t({{1}, {}, {2, 3}, {4, 5, 6, 7, 8}, {}, {9}, {0, 0, 0, 2, 0xC3, 0xA9, 0xFF}});
  auto& l = t.lector;
  Bytes a, b, c;
  std::uint16_t d = 0;
  std::string texto;
  const auto falla = fallaDe([&]() -> pl::Asincrono<void> {
    const auto vacio = co_await l.leer(0);
    EXPECT_TRUE(vacio.empty());
    EXPECT_EQ(*t.pedidos, 0);  // leer(0) asks nothing of the transport
    a = bytesDe(co_await l.leer(2));
    b = bytesDe(co_await l.leer(1));
    d = co_await l.leer16();
    c = bytesDe(co_await l.leer(4));
    texto = co_await l.leerTexto();
    EXPECT_EQ(co_await l.leer8(), 0xFF);
    co_await l.leer(1);
  });
  EXPECT_EQ(a, (Bytes{1, 2}));
  EXPECT_EQ(b, (Bytes{3}));
  EXPECT_EQ(d, 0x0405);
  EXPECT_EQ(c, (Bytes{6, 7, 8, 9}));
  EXPECT_EQ(texto, "é");
  EXPECT_EQ(falla, FallaVNC::red("el servidor cerró la conexión"));
}

TEST(LectorRFB, UnTextoLargoGuardaLosPrimeros64KiBYSigueLeyendoDetras) {
  // 70000 bytes of "ñ" (2 bytes each) with an odd cut at 64 KiB, then an
  // ill-formed byte in a short text.
  std::string largo;
  for (int i = 0; i < 35000; ++i) largo += "ñ";
  const Bytes datos = zv::pruebas::Octetos()
                          .u32(static_cast<std::uint32_t>(largo.size()) + 1)
                          .texto("a")
                          .texto(largo)
                          .u32(3)
                          .u8('x')
                          .u8(0xFF)
                          .u8('y')
                          .u8(42);
  auto l = LectorRFB::deMemoria(datos);
  std::string primero, segundo;
  std::uint8_t despues = 0;
  EXPECT_EQ(fallaDe([&]() -> pl::Asincrono<void> {
              primero = co_await l.leerTexto();
              segundo = co_await l.leerTexto();
              despues = co_await l.leer8();
            }),
            std::nullopt);
  // The cut falls between two characters, never inside one.
  EXPECT_EQ(primero.size(), LectorRFB::textoMaximo - 1);
  EXPECT_EQ(primero.substr(0, 3), "añ");
  EXPECT_EQ(segundo, "x\xEF\xBF\xBDy");
  EXPECT_EQ(despues, 42);
}

TEST(LectorRFB, MuchasLecturasDeUnByteSeSirvenDeUnSoloTrozo) {
  // One chunk read a byte at a time (the benchmark times it), then a read
  // that straddles its end and the next chunk.
  Bytes grande(1 << 16);
  for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<std::uint8_t>(i * 7);
  LectorPorTrozos t({grande, {5}});
  std::uint64_t suma = 0, esperada = 0;
  for (auto v : grande) esperada += v;
  EXPECT_EQ(fallaDe([&]() -> pl::Asincrono<void> {
              for (std::size_t i = 0; i + 1 < grande.size(); ++i) suma += co_await t.lector.leer8();
              // The next chunk lands behind what is left.
              const auto ultimos = co_await t.lector.leer(2);
              suma += ultimos[0];
              EXPECT_EQ(ultimos[1], 5);
            }),
            std::nullopt);
  EXPECT_EQ(suma, esperada);
  EXPECT_EQ(*t.pedidos, 2);
}

TEST(LectorRFB, DescartarNoGuardaMasDeUnPaso) {
  const Bytes datos(3 * LectorRFB::pasoMaximo + 5, 0xAB);
  LectorPorTrozos t({datos});
  std::size_t mayor = 0;
  const auto falla = fallaDe([&]() -> pl::Asincrono<void> {
    co_await t.lector.descartar(datos.size() - 1);
    mayor = t.lector.pendientes();
    co_await t.lector.descartar(2);
  });
  EXPECT_EQ(mayor, 1u);
  EXPECT_EQ(falla, FallaVNC::red("el servidor cerró la conexión"));
}

// ---- Inflador ----------------------------------------------------------------

TEST(Inflador, SigueElFlujoEntreLlamadasYParaAlFinal) {
  zv::pruebas::Desinflador d;
  const Bytes uno(1000, 'a'), dos(500, 'b');
  const auto c1 = d.comprimir(uno);
  const auto c2 = d.comprimir(dos);
  Inflador i;
  EXPECT_TRUE(i.inflar({}, 100).empty());
  EXPECT_EQ(i.inflar(c1, 1000), uno);
  EXPECT_EQ(i.inflar(c2, 1000), dos);

  // A stream that has ended, with bytes behind it: no spinning; the bytes
  // fail unless they are to be ignored.
  zv::pruebas::Desinflador fin;
  auto completo = fin.comprimir(uno, Z_FINISH);
  completo.insert(completo.end(), {1, 2, 3});
  Inflador a;
  EXPECT_THROW(a.inflar(completo, 1000), FallaVNC);
  Inflador b;
  EXPECT_EQ(b.inflar(completo, 1000, Inflador::Resto::seIgnora), uno);
  EXPECT_TRUE(b.terminado());
  EXPECT_TRUE(b.inflar({}, 10).empty());
}

TEST(Inflador, FallaConDatosRotosYAlPasarElLimite) {
  Inflador roto;
  const Bytes basura{0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
  try {
    roto.inflar(basura, 1000);
    ADD_FAILURE();
  } catch (const FallaVNC& f) {
    EXPECT_EQ(f, FallaVNC::protocolo("zlib: -3"));
  }

  // 8 MiB of zeros in a few KiB: stopped at the limit.
  zv::pruebas::Desinflador d(9);
  const auto bomba = d.comprimir(Bytes(8 << 20, 0));
  ASSERT_LT(bomba.size(), 10'000u);
  Inflador i;
  try {
    i.inflar(bomba, 16 * 1024);
    ADD_FAILURE();
  } catch (const FallaVNC& f) {
    EXPECT_EQ(f, FallaVNC::protocolo("zlib: más de 16384 bytes"));
  }
  // Exactly the limit is fine.
  Inflador justo;
  zv::pruebas::Desinflador e;
  EXPECT_EQ(justo.inflar(e.comprimir(Bytes(70000, 7)), 70000).size(), 70000u);
}

}  // namespace
