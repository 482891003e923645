#include <gtest/gtest.h>

#include <memory_resource>

#include "Plataforma/Imagenes/JPEG.h"
#include "Plataforma/Imagenes/PNG.h"
#include "pruebas/Nucleo/VNC/ApoyoRFB.h"

namespace pl = zv::plataforma;
using namespace zv::pruebas;
using zv::DecodificadorRFB;
using zv::FallaVNC;
using A = pl::Asincrono<void>;

namespace {

constexpr std::uint8_t testigo = 0x5A;  // the byte after the data under test
constexpr std::uint32_t negro = 0xFF000000u;

// Runs the steps, then reads one more byte, which must be the witness: the
// decoders took exactly their rectangles' data.
std::optional<FallaVNC> conTestigo(Banco& b, std::function<A(DecodificadorRFB&)> pasos) {
  return b.correr([pasos, &b](DecodificadorRFB& d) -> A {
    co_await pasos(d);
    const std::uint8_t siguiente = co_await b.lector.leer8();
    EXPECT_EQ(siguiente, testigo) << "no tomó exactamente sus bytes";
  });
}

std::vector<std::uint32_t> fila(const Banco& b, int y) {
  std::vector<std::uint32_t> r;
  for (int x = 0; x < b.decodificador.ancho(); ++x) r.push_back(b.pixel(x, y));
  return r;
}

// A Raw picture of the whole framebuffer, row f holding the value f + 1.
Octetos filasNumeradas(int ancho, int alto) {
  Octetos o;
  for (int f = 1; f <= alto; ++f)
    for (int x = 0; x < ancho; ++x) o.pixel(static_cast<std::uint32_t>(f));
  return o;
}

// ---- the framebuffer -------------------------------------------------------------------

// The framebuffer's memory, counted: what it holds now and at most, and a
// limit past which it runs short.
class MemoriaContada : public std::pmr::memory_resource {
 public:
  std::size_t ahora = 0, pico = 0;
  std::size_t limite = SIZE_MAX;

 private:
  void* do_allocate(std::size_t n, std::size_t alineacion) override {
    if (ahora + n > limite) throw std::bad_alloc();
    ahora += n;
    pico = std::max(pico, ahora);
    return std::pmr::new_delete_resource()->allocate(n, alineacion);
  }
  void do_deallocate(void* p, std::size_t n, std::size_t alineacion) override {
    ahora -= n;
    std::pmr::new_delete_resource()->deallocate(p, n, alineacion);
  }
  bool do_is_equal(const std::pmr::memory_resource& otro) const noexcept override { return this == &otro; }
};

TEST(Marco, UnTamanoNuevoSueltaElAnteriorAntesDeHacerse) {
  // Room for one 1000 × 1000 framebuffer and no more: a server that changes
  // the size never makes the client hold two.
  MemoriaContada memoria;
  memoria.limite = 1000 * 1000 * 4;
  auto lector = zv::LectorRFB::deMemoria({});
  DecodificadorRFB d(lector, zv::ladoMaximoRFB, &memoria);
  const auto redimensionar = [&d](std::int64_t ancho, std::int64_t alto) -> std::optional<FallaVNC> {
    try {
      d.redimensionar(ancho, alto);
    } catch (const FallaVNC& f) {
      return f;
    }
    return std::nullopt;
  };
  for (const auto& [ancho, alto] : {std::pair{1000, 1000}, {1000, 999}, {999, 1000}, {1000, 1000}}) {
    EXPECT_EQ(redimensionar(ancho, alto), std::nullopt) << ancho << " × " << alto;
    EXPECT_EQ(d.imagen().size(), static_cast<std::size_t>(ancho * alto * 4));
  }
  EXPECT_EQ(memoria.pico, 1000u * 1000 * 4);

  // A side beyond the largest keeps the framebuffer; memory that runs
  // short leaves none, and nothing held.
  EXPECT_EQ(redimensionar(zv::ladoMaximoRFB + 1, 1), FallaVNC::protocolo("pantalla demasiado grande: 16385 × 1"));
  EXPECT_EQ(d.ancho(), 1000);
  EXPECT_EQ(redimensionar(2000, 2000), FallaVNC::protocolo("sin memoria para una pantalla de 2000 × 2000"));
  EXPECT_EQ(d.ancho(), 0);
  EXPECT_EQ(d.alto(), 0);
  EXPECT_TRUE(d.imagen().empty());
  EXPECT_EQ(memoria.ahora, 0u);
}

// ---- Raw ---------------------------------------------------------------------------

TEST(Crudo, PintaLasFilasQueCabenYConsumeTodo) {
  struct Caso {
    std::string nombre;
    int x, y, w, h;
    int pintadas;  // rows of the framebuffer that take the data
  };
  const std::vector<Caso> casos = {
      {"entero", 0, 0, 4, 4, 4},
      {"sobresale una columna: nada", 1, 0, 4, 1, 0},
      {"sobresale por abajo: las filas de dentro", 0, 2, 2, 4, 2},
      {"fuera del todo", 10, 10, 2, 2, 0},
  };
  for (const auto& c : casos) {
    Octetos o;
    for (int i = 0; i < c.w * c.h; ++i) o.pixel(0x12345678);
    Banco b(4, 4, o.u8(testigo));
    EXPECT_EQ(conTestigo(b, [c](DecodificadorRFB& d) { return d.leerCrudo(c.x, c.y, c.w, c.h); }), std::nullopt);
    int filas = 0;
    for (int y = 0; y < 4; ++y) {
      const auto f = fila(b, y);
      // The fourth byte stays as sent.
      if (f[static_cast<std::size_t>(c.x < 4 ? c.x : 0)] == 0x12345678u) ++filas;
    }
    EXPECT_EQ(filas, c.pintadas) << c.nombre;
  }
}

// ---- CopyRect ------------------------------------------------------------------------

TEST(CopiaDeRectangulo, DesplazaSinArrastrarYSeSaltaLoQueNoCabe) {
  struct Caso {
    std::string nombre;
    int x, y, w, h, ox, oy;
    std::vector<std::uint32_t> filas;  // the value of each row afterwards
  };
  const std::vector<Caso> casos = {
      {"una fila abajo", 0, 1, 3, 3, 0, 0, {1, 1, 2, 3}},
      {"una fila arriba", 0, 0, 3, 3, 0, 1, {2, 3, 4, 4}},
      {"origen una columna fuera", 0, 0, 3, 1, 1, 0, {1, 2, 3, 4}},
      {"destino fuera", 0, 2, 3, 3, 0, 0, {1, 2, 3, 4}},
  };
  for (const auto& c : casos) {
    Banco b(3, 4, filasNumeradas(3, 4).u16(c.ox).u16(c.oy).u8(testigo));
    EXPECT_EQ(conTestigo(b,
                         [c](DecodificadorRFB& d) -> A {
                           co_await d.leerCrudo(0, 0, 3, 4);
                           co_await d.copiarRectangulo(c.x, c.y, c.w, c.h);
                         }),
              std::nullopt);
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(fila(b, y), std::vector<std::uint32_t>(3, c.filas[static_cast<std::size_t>(y)])) << c.nombre << y;
  }
  // Within one row, overlapping to the right.
  Banco b(4, 1, Octetos().pixel(1).pixel(2).pixel(3).pixel(4).u16(0).u16(0).u8(testigo));
  EXPECT_EQ(conTestigo(b,
                       [](DecodificadorRFB& d) -> A {
                         co_await d.leerCrudo(0, 0, 4, 1);
                         co_await d.copiarRectangulo(1, 0, 3, 1);
                       }),
            std::nullopt);
  EXPECT_EQ(fila(b, 0), (std::vector<std::uint32_t>{1, 1, 2, 3}));
}

// ---- Hextile ---------------------------------------------------------------------------

TEST(Hextile, RecorreLosMosaicosEnOrdenYGuardaLosColores) {
  // 40 × 20 at (0, 0): tiles 16, 16, 8 wide and 16, 4 high, each with its
  // own background.
  Octetos o;
  for (std::uint32_t i = 1; i <= 6; ++i) o.u8(2).pixel(i);
  Banco b(40, 20, o.u8(testigo));
  EXPECT_EQ(conTestigo(b, [](DecodificadorRFB& d) { return d.leerHextile(0, 0, 40, 20); }), std::nullopt);
  const std::vector<std::tuple<int, int, std::uint32_t>> esquinas = {
      {0, 0, 1}, {15, 15, 1}, {16, 0, 2}, {32, 0, 3}, {39, 15, 3}, {0, 16, 4}, {16, 19, 5}, {39, 19, 6}};
  for (auto [x, y, v] : esquinas) EXPECT_EQ(b.pixel(x, y), v | negro) << x << "," << y;
}

TEST(Hextile, CasosDeMascara) {
  struct Caso {
    std::string nombre;
    int ancho;               // of the framebuffer
    int anchoDelRectangulo;  // at (0, 0), 16 high
    Bytes datos;
    std::vector<std::tuple<int, int, std::uint32_t>> pixeles;
  };
  Octetos crudo;
  for (int i = 0; i < 256; ++i) crudo.pixel(0x00ABCDEF);
  const std::vector<Caso> casos = {
      {"máscara 0 al principio: negro", 48, 48, Octetos{0, 0, 0}, {{0, 0, negro}, {47, 15, negro}}},
      {"un mosaico crudo no cambia los colores guardados",
       48,
       48,
       Octetos().u8(2 | 4).pixel(0x111111).pixel(0x222222).u8(1).bytes(crudo).u8(8).u8(1).u8(0x00).u8(0x00),
       {{0, 0, 0x111111 | negro}, {16, 0, 0x00ABCDEF}, {32, 0, 0x222222 | negro}, {33, 0, 0x111111 | negro}}},
      {"subrectángulos de color, no se vuelven el frente",
       48,
       48,
       Octetos()
           .u8(2 | 8 | 16)
           .pixel(0x010101)
           .u8(1)
           .pixel(0x0A0B0C)
           .u8(0x11)
           .u8(0x00)
           .u8(8)
           .u8(1)
           .u8(0x00)
           .u8(0x00)
           .u8(0),
       {{1, 1, 0x0A0B0C | negro}, {16, 0, negro}, {32, 0, 0x010101 | negro}}},
      {"un subrectángulo que sale de su mosaico se pinta hasta el borde",
       20,
       16,
       Octetos().u8(2 | 4 | 8).pixel(0x010101).pixel(0x777777).u8(1).u8(0xE0).u8(0xF0),
       {{14, 0, 0x777777 | negro}, {19, 0, 0x777777 | negro}, {13, 0, 0x010101 | negro}, {16, 1, 0}}},
  };
  for (const auto& c : casos) {
    Banco b(c.ancho, 16, Octetos().bytes(c.datos).u8(testigo));
    EXPECT_EQ(conTestigo(b, [w = c.anchoDelRectangulo](DecodificadorRFB& d) { return d.leerHextile(0, 0, w, 16); }),
              std::nullopt)
        << c.nombre;
    for (auto [x, y, v] : c.pixeles) EXPECT_EQ(b.pixel(x, y), v) << c.nombre << " " << x << "," << y;
  }
}

// ---- ZRLE ------------------------------------------------------------------------------

Bytes rectanguloZRLE(Desinflador& z, const Bytes& mosaicos) {
  const auto c = z.comprimir(mosaicos);
  return Octetos().u32(static_cast<std::uint32_t>(c.size())).bytes(c);
}

Octetos cpixel(Octetos o, std::uint32_t c) { return o.u8(c).u8(c >> 8).u8(c >> 16); }

TEST(ZRLE, DosRectangulosCompartenElFlujo) {
  Desinflador z;
  const Bytes primero = rectanguloZRLE(z, cpixel(Octetos{1}, 0x0000FF));
  const Bytes segundo = rectanguloZRLE(z, cpixel(Octetos{1}, 0x00FF00));
  Banco b(4, 4, Octetos().bytes(primero).bytes(segundo).u8(testigo));
  EXPECT_EQ(conTestigo(b,
                       [](DecodificadorRFB& d) -> A {
                         co_await d.leerZRLE(0, 0, 2, 2);
                         co_await d.leerZRLE(2, 2, 2, 2);
                       }),
            std::nullopt);
  EXPECT_EQ(b.pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(b.pixel(3, 3), 0xFF00FF00u);
  // Without the first, the second does not inflate.
  Banco solo(4, 4, segundo);
  EXPECT_TRUE(solo.correr([](DecodificadorRFB& d) { return d.leerZRLE(2, 2, 2, 2); }));
}

TEST(ZRLE, MosaicosDe64RecortadosAlMarco) {
  // 100 × 70 in a 90 × 70 framebuffer: four solid tiles, 64 and 36 wide, 64
  // and 6 high; the right ones partly outside.
  Desinflador z;
  Octetos t;
  for (std::uint32_t i = 1; i <= 4; ++i) t = cpixel(t.u8(1), i);
  Banco b(90, 70, Octetos().bytes(rectanguloZRLE(z, t)).u8(testigo));
  EXPECT_EQ(conTestigo(b, [](DecodificadorRFB& d) { return d.leerZRLE(0, 0, 100, 70); }), std::nullopt);
  EXPECT_EQ(b.pixel(63, 63), 1 | negro);
  EXPECT_EQ(b.pixel(64, 0), 2 | negro);
  EXPECT_EQ(b.pixel(89, 63), 2 | negro);
  EXPECT_EQ(b.pixel(0, 64), 3 | negro);
  EXPECT_EQ(b.pixel(89, 69), 4 | negro);

  // A raw tile 4 wide at x 2 of a 4-wide framebuffer: painted to the edge,
  // its data taken whole.
  Octetos crudo{0};
  for (std::uint32_t i = 0; i < 4; ++i) crudo = cpixel(crudo, 0x100 + i);
  Desinflador z2;
  Banco c(4, 1, Octetos().bytes(rectanguloZRLE(z2, crudo)).u8(testigo));
  EXPECT_EQ(conTestigo(c, [](DecodificadorRFB& d) { return d.leerZRLE(2, 0, 4, 1); }), std::nullopt);
  EXPECT_EQ(fila(c, 0), (std::vector<std::uint32_t>{0, 0, 0x100 | negro, 0x101 | negro}));
}

TEST(ZRLE, Subcodificaciones) {
  struct Caso {
    std::string nombre;
    int w, h;
    Bytes mosaico;
    std::vector<std::uint32_t> primeraFila;  // of a framebuffer as wide as the tile
    std::optional<FallaVNC> falla;
  };
  const auto rojo = 0x0000FFu, verde = 0x00FF00u, azul = 0xFF0000u;
  // A run of 259 pixels (255 + 3 + 1) in a 300 × 1 tile... that is 5 tiles
  // of 64: use a 64 × 5 tile instead and look at pixels 258 and 259.
  const std::vector<Caso> casos = {
      {"paleta empaquetada de 3, índice 3: negro",
       4,
       1,
       cpixel(cpixel(cpixel(Octetos{3}, rojo), verde), azul).u8(0b00011011),
       {rojo | negro, verde | negro, azul | negro, negro},
       {}},
      {"paleta de 2, un bit por píxel, filas en bytes nuevos",
       3,
       2,
       cpixel(cpixel(Octetos{2}, rojo), verde).u8(0b10100000).u8(0b01000000),
       {verde | negro, rojo | negro, verde | negro},
       {}},
      {"tramos con paleta, índice 5 de 2: la segunda",
       3,
       1,
       cpixel(cpixel(Octetos{130}, rojo), verde).u8(5).u8(0x80).u8(1),
       {verde | negro, rojo | negro, rojo | negro},
       {}},
      {"tramo simple de un byte 0: un píxel",
       3,
       1,
       cpixel(cpixel(Octetos{128}, rojo).u8(0), verde).u8(1),
       {rojo | negro, verde | negro, verde | negro},
       {}},
      {"un tramo largo se corta al final del mosaico",
       2,
       1,
       cpixel(Octetos{128}, azul).u8(255).u8(255).u8(7),
       {azul | negro, azul | negro},
       {}},
      {"17", 1, 1, Octetos{17}, {}, FallaVNC::protocolo("mosaico ZRLE 17")},
      {"127", 1, 1, Octetos{127}, {}, FallaVNC::protocolo("mosaico ZRLE 127")},
      {"129", 1, 1, Octetos{129}, {}, FallaVNC::protocolo("mosaico ZRLE 129")},
      {"corto", 4, 1, Octetos{0, 1, 2, 3}, {}, FallaVNC::protocolo("ZRLE corto")},
      {"sin mosaico", 1, 1, Bytes{}, {}, FallaVNC::protocolo("ZRLE corto")},
  };
  for (const auto& c : casos) {
    Desinflador z;
    Banco b(c.w, c.h, Octetos().bytes(rectanguloZRLE(z, c.mosaico)).u8(testigo));
    const auto falla = conTestigo(b, [c](DecodificadorRFB& d) { return d.leerZRLE(0, 0, c.w, c.h); });
    EXPECT_EQ(falla, c.falla) << c.nombre;
    if (!c.falla) {
      EXPECT_EQ(fila(b, 0), c.primeraFila) << c.nombre;
    }
  }

  // Run bytes 255 and 3 cover 259 pixels; the next run starts after them,
  // and a second tile follows the first at once.
  Desinflador z;
  const auto datos =
      cpixel(cpixel(cpixel(Octetos{128}, rojo).u8(255).u8(3), verde).u8(255).u8(255).u8(255), azul).u8(1);
  Banco b(64, 6, Octetos().bytes(rectanguloZRLE(z, cpixel(Octetos(datos), azul))).u8(testigo));
  EXPECT_EQ(conTestigo(b, [](DecodificadorRFB& d) { return d.leerZRLE(0, 0, 64, 6); }), std::nullopt);
  EXPECT_EQ(b.pixel(258 % 64, 258 / 64), rojo | negro);
  EXPECT_EQ(b.pixel(259 % 64, 259 / 64), verde | negro);
  EXPECT_EQ(b.pixel(63, 5), verde | negro);
}

TEST(ZRLE, DatosHostiles) {
  // A length far above what the rectangle can need: refused before reading.
  Banco largo(4, 4, Octetos().u32(0xFFFFFFFF));
  EXPECT_EQ(largo.correr([](DecodificadorRFB& d) { return d.leerZRLE(0, 0, 4, 4); }),
            FallaVNC::protocolo("ZRLE de 4294967295 bytes"));

  // A bomb: raw tiles asked for, zeros without end: stopped at the limit of
  // a 64 × 64 rectangle.
  Desinflador z(9);
  Bytes ceros(4 << 20, 0);
  ceros[0] = 0;
  Banco bomba(64, 64, rectanguloZRLE(z, ceros));
  const auto f = bomba.correr([](DecodificadorRFB& d) { return d.leerZRLE(0, 0, 64, 64); });
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->como<FallaVNC::Protocolo>()) << *f;

  // A finished stream followed by more bytes: no spinning, a failure.
  Desinflador terminado;
  auto c = terminado.comprimir(cpixel(Octetos{1}, 7), Z_FINISH);
  c.insert(c.end(), {9, 9, 9});
  Banco resto(1, 1, Octetos().u32(static_cast<std::uint32_t>(c.size())).bytes(c));
  EXPECT_EQ(resto.correr([](DecodificadorRFB& d) { return d.leerZRLE(0, 0, 1, 1); }),
            FallaVNC::protocolo("zlib: datos tras el final del flujo"));
}

// ---- Tight -------------------------------------------------------------------------------

Octetos tpixel(Octetos o, std::uint32_t rgb) { return o.u8(rgb >> 16).u8(rgb >> 8).u8(rgb); }
// A Tight colour as it lands in the framebuffer.
std::uint32_t enMarco(std::uint32_t rgb) { return rgb | negro; }

// Basic compression: the data as it comes, compressed when 12 bytes or more.
Bytes datosTight(Desinflador& z, const Bytes& pixeles) {
  if (pixeles.size() < 12) return pixeles;
  const auto c = z.comprimir(pixeles);
  return Octetos().bytes(longitudCompacta(static_cast<std::uint32_t>(c.size()))).bytes(c);
}

TEST(Tight, RellenoYFiltros) {
  struct Caso {
    std::string nombre;
    int w, h;
    Bytes cabecera;  // control byte, filter and palette
    Bytes pixeles;   // before compression
    std::vector<std::uint32_t> primeraFila;
  };
  const auto r = 0xFF0000u, g = 0x00FF00u, b = 0x0000FFu, k = 0x102030u;
  const std::vector<Caso> casos = {
      {"relleno", 3, 2, tpixel(Octetos{0x80}, k), {}, {enMarco(k), enMarco(k), enMarco(k)}},
      {"copia de 3 × 1: nueve bytes sin comprimir",
       3,
       1,
       Octetos{0x00},
       tpixel(tpixel(tpixel(Octetos(), r), g), b),
       {enMarco(r), enMarco(g), enMarco(b)}},
      {"copia de 2 × 2: doce bytes comprimidos",
       2,
       2,
       Octetos{0x40, 0},
       tpixel(tpixel(tpixel(tpixel(Octetos(), r), g), b), k),
       {enMarco(r), enMarco(g)}},
      {"paleta de 2 con 10 de ancho: 2 bytes por fila",
       10,
       2,
       tpixel(tpixel(Octetos{0x40, 1, 1}, r), g),
       Octetos{0b10000000, 0b01000000, 0b11111111, 0b11000000},
       {enMarco(g), enMarco(r), enMarco(r), enMarco(r), enMarco(r), enMarco(r), enMarco(r), enMarco(r), enMarco(r),
        enMarco(g)}},
      {"paleta de 1: cada índice es el único color",
       3,
       1,
       tpixel(Octetos{0x40, 1, 0}, k),
       Octetos{0, 5, 255},
       {enMarco(k), enMarco(k), enMarco(k)}},
      {"paleta de 4 con índice 9: el cuarto",
       2,
       1,
       tpixel(tpixel(tpixel(tpixel(Octetos{0x40, 1, 3}, r), g), b), k),
       Octetos{9, 1},
       {enMarco(k), enMarco(g)}},
      {"gradiente de ceros: negro", 4, 1, Octetos{0x40, 2}, Bytes(12, 0), {negro, negro, negro, negro}},
      {"gradiente: izquierda + arriba - arriba-izquierda",
       2,
       1,
       Octetos{0x40, 2},
       Octetos{10, 20, 30, 1, 1, 1},
       {enMarco(0x0A141E), enMarco(0x0B151F)}},
  };
  for (const auto& c : casos) {
    Desinflador z;
    Banco banco(c.w, c.h, Octetos().bytes(c.cabecera).bytes(datosTight(z, c.pixeles)).u8(testigo));
    EXPECT_EQ(conTestigo(banco, [c](DecodificadorRFB& d) { return d.leerTight(0, 0, c.w, c.h); }), std::nullopt)
        << c.nombre;
    EXPECT_EQ(fila(banco, 0), c.primeraFila) << c.nombre;
  }
}

TEST(Tight, ElGradienteSigueDeUnaFilaALaSiguiente) {
  // Row 0: 10 in every component; row 1: data 0 predicts from above.
  Desinflador z;
  Banco b(2, 2, Octetos{0x40, 2}.bytes(datosTight(z, Octetos{10, 10, 10, 0, 0, 0, 0, 0, 0, 5, 5, 5})).u8(testigo));
  EXPECT_EQ(conTestigo(b, [](DecodificadorRFB& d) { return d.leerTight(0, 0, 2, 2); }), std::nullopt);
  EXPECT_EQ(fila(b, 0), (std::vector<std::uint32_t>{enMarco(0x0A0A0A), enMarco(0x0A0A0A)}));
  // (1, 1): left 10 + above 10 - above-left 10 = 10, plus 5.
  EXPECT_EQ(fila(b, 1), (std::vector<std::uint32_t>{enMarco(0x0A0A0A), enMarco(0x0F0F0F)}));
}

TEST(Tight, LosBitsBajosReinicianLosFlujos) {
  // A rectangle on stream 2, a fill that drops all four streams, then a
  // rectangle on stream 2 from a fresh deflater: it only inflates on a
  // fresh stream.
  const Bytes copia = tpixel(tpixel(tpixel(tpixel(Octetos(), 1), 2), 3), 4);
  Desinflador primero, segundo;
  Bytes datos = Octetos{0x20}.bytes(datosTight(primero, copia));
  datos = Octetos().bytes(datos).bytes(tpixel(Octetos{0x8F}, 9)).u8(0x20).bytes(datosTight(segundo, copia)).u8(testigo);
  Banco b(2, 2, datos);
  EXPECT_EQ(conTestigo(b,
                       [](DecodificadorRFB& d) -> A {
                         co_await d.leerTight(0, 0, 2, 2);
                         co_await d.leerTight(0, 0, 2, 2);
                         co_await d.leerTight(0, 0, 2, 2);
                       }),
            std::nullopt);
  EXPECT_EQ(b.pixel(1, 1), enMarco(4));
}

TEST(Tight, FallasDeTight) {
  const std::vector<std::pair<Bytes, FallaVNC>> casos = {
      {Octetos{0xA0}, FallaVNC::protocolo("Tight 10")},
      {Octetos{0xF0}, FallaVNC::protocolo("Tight 15")},
      {Octetos{0x40, 3}, FallaVNC::protocolo("filtro Tight 3")},
  };
  for (const auto& [datos, falla] : casos) {
    Banco b(4, 4, datos);
    EXPECT_EQ(b.correr([](DecodificadorRFB& d) { return d.leerTight(0, 0, 4, 4); }), falla);
  }
  // Fewer inflated bytes than the pixels need.
  Desinflador z;
  const auto c = z.comprimir(Bytes(20, 1));
  Banco corto(4, 4, Octetos{0}.bytes(longitudCompacta(static_cast<std::uint32_t>(c.size()))).bytes(c));
  EXPECT_EQ(corto.correr([](DecodificadorRFB& d) { return d.leerTight(0, 0, 4, 4); }),
            FallaVNC::protocolo("Tight corto"));

  // A bomb for a 16 × 16 copy: stopped at 768 bytes plus 64 KiB.
  Desinflador b9(9);
  const auto bomba = b9.comprimir(Bytes(4 << 20, 0));
  Banco b(16, 16, Octetos{0}.bytes(longitudCompacta(static_cast<std::uint32_t>(bomba.size()))).bytes(bomba));
  EXPECT_EQ(b.correr([](DecodificadorRFB& d) { return d.leerTight(0, 0, 16, 16); }),
            FallaVNC::protocolo("zlib: más de " + std::to_string(16 * 16 * 3 + 64 * 1024) + " bytes"));
}

TEST(Tight, FueraDelMarcoSoloSePintaLoQueSeVeYElFlujoSigue) {
  // Every form of basic compression on stream 1, a rectangle of 9 × 7 put
  // at several places of an 8 × 6 framebuffer, then a 2 × 2 copy on the
  // same stream. What is seen must be what a framebuffer holding all of it
  // shows there, and the second rectangle must still inflate.
  struct Forma {
    std::string nombre;
    Bytes cabecera;     // control byte, filter and palette
    std::size_t bytes;  // of pixel data
  };
  const std::vector<Forma> formas = {
      {"copia", Octetos{0x10}, 9 * 7 * 3},
      {"paleta de 2", tpixel(tpixel(Octetos{0x50, 1, 1}, 0x112233), 0x445566), 2 * 7},
      {"paleta de 5", tpixel(tpixel(tpixel(tpixel(tpixel(Octetos{0x50, 1, 4}, 1), 2), 3), 4), 5), 9 * 7},
      {"gradiente", Octetos{0x50, 2}, 9 * 7 * 3},
  };
  const std::vector<std::pair<int, int>> lugares = {{3, 2}, {0, 4}, {7, 5}, {8, 0}, {0, 6}, {20, 20}};
  for (const auto& f : formas) {
    Bytes datos(f.bytes);
    for (std::size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<std::uint8_t>(i * 37 + (i >> 3) * 101);
    for (const auto& [x, y] : lugares) {
      Desinflador z;
      const Bytes rectangulos = Octetos()
                                    .bytes(f.cabecera)
                                    .bytes(datosTight(z, datos))
                                    .u8(0x10)
                                    .bytes(datosTight(z, tpixel(tpixel(tpixel(tpixel(Octetos(), 7), 8), 9), 10)))
                                    .u8(testigo);
      const auto decodificar = [x, y](DecodificadorRFB& d) -> A {
        co_await d.leerTight(x, y, 9, 7);
        co_await d.leerTight(0, 0, 2, 2);
      };
      Banco todo(30, 30, rectangulos);
      Banco b(8, 6, rectangulos);
      EXPECT_EQ(conTestigo(todo, decodificar), std::nullopt);
      EXPECT_EQ(conTestigo(b, decodificar), std::nullopt) << f.nombre << " en " << x << ", " << y;
      for (int py = 0; py < 6; ++py)
        for (int px = 0; px < 8; ++px)
          ASSERT_EQ(b.pixel(px, py), todo.pixel(px, py))
              << f.nombre << " en " << x << ", " << y << ": " << px << ", " << py;
      EXPECT_EQ(b.pixel(1, 1), enMarco(10)) << f.nombre;
    }
  }
}

TEST(Tight, DatosQueNoPuedenLlenarElRectanguloFallanSinInflarlos) {
  // zlib gives at most 1032 bytes a byte: 4194303 bytes can never fill
  // 65535 × 65535 pixels. The failure comes at once, before any of them is
  // read or inflated.
  for (const std::uint8_t filtro : {0, 2}) {
    Banco b(1920, 1080, Octetos{0x40, filtro}.bytes(longitudCompacta(4194303)));
    EXPECT_EQ(b.correr([](DecodificadorRFB& d) { return d.leerTight(0, 0, 65535, 65535); }),
              FallaVNC::protocolo("Tight corto"))
        << int{filtro};
  }
  // The densest stream zlib makes still fills its rectangle.
  Desinflador z(9);
  const Bytes ceros = z.comprimir(Bytes(1024 * 1024 * 3, 0));
  Banco b(1024, 1024,
          Octetos{0x40, 2}.bytes(longitudCompacta(static_cast<std::uint32_t>(ceros.size()))).bytes(ceros).u8(testigo));
  EXPECT_GT(1024 * 1024 * 3 / ceros.size(), 1000u);
  EXPECT_EQ(conTestigo(b, [](DecodificadorRFB& d) { return d.leerTight(0, 0, 1024, 1024); }), std::nullopt);
  EXPECT_EQ(b.pixel(1023, 1023), negro);
}

TEST(Tight, LongitudCompactaDeUnoATresBytes) {
  // Read through JPEG rectangles, whose data is that many bytes.
  for (const std::uint32_t n : {5u, 10000u, 4194303u}) {
    const auto l = longitudCompacta(n);
    Banco b(1, 1, Octetos{0x90}.bytes(l).repetir(n, 0).u8(testigo));
    EXPECT_EQ(conTestigo(b, [](DecodificadorRFB& d) { return d.leerTight(0, 0, 1, 1); }), std::nullopt) << n;
  }
  EXPECT_EQ(longitudCompacta(10000), (Bytes{0x90, 0x4E}));
  EXPECT_EQ(longitudCompacta(4194303), (Bytes{0xFF, 0xFF, 0xFF}));
}

// A smooth picture, as JPEG.
struct Foto {
  Bytes bgrx;
  Bytes jpeg;
};
Foto foto(int w, int h) {
  Foto f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      f.bgrx.insert(f.bgrx.end(), {static_cast<std::uint8_t>(40 + x * 8), static_cast<std::uint8_t>(60 + y * 10),
                                   static_cast<std::uint8_t>(150 + (x + y) * 2), 0});
    }
  f.jpeg = *pl::codificarJPEG(f.bgrx.data(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                              static_cast<std::size_t>(w) * 4, 90);
  return f;
}

TEST(Tight, JPEGPintaDentroDelMarcoYCuentaSiempre) {
  const auto f = foto(16, 8);
  const Bytes rect = Octetos{0x90}.bytes(longitudCompacta(static_cast<std::uint32_t>(f.jpeg.size()))).bytes(f.jpeg);
  // Painted at (2, 1) of a 20 × 10 framebuffer, then the same one pixel too
  // far right (not painted), then a fill read normally.
  Banco b(20, 10, Octetos().bytes(rect).bytes(rect).bytes(tpixel(Octetos{0x80}, 0x010203)).u8(testigo));
  EXPECT_EQ(conTestigo(b,
                       [](DecodificadorRFB& d) -> A {
                         co_await d.leerTight(2, 1, 16, 8);
                         co_await d.leerTight(5, 0, 16, 8);
                         co_await d.leerTight(0, 9, 1, 1);
                       }),
            std::nullopt);
  EXPECT_EQ(b.decodificador.jpegs(), 2);
  double suma = 0;
  int mayor = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 3; ++k) {
        const int v = static_cast<int>((b.pixel(x + 2, y + 1) >> (8 * k)) & 0xFF);
        const int d = std::abs(v - f.bgrx[static_cast<std::size_t>((y * 16 + x) * 4 + k)]);
        suma += d;
        mayor = std::max(mayor, d);
      }
  EXPECT_LT(suma / (16 * 8 * 3), 3.0);
  EXPECT_LT(mayor, 64);
  EXPECT_EQ(b.pixel(0, 0), 0u);   // left of the picture: untouched
  EXPECT_EQ(b.pixel(19, 0), 0u);  // the one that did not fit
  EXPECT_EQ(b.pixel(0, 9), enMarco(0x010203));
}

TEST(Tight, UnJPEGDeOtroTamanoSeEscalaAlRectangulo) {
  // A 12 × 8 picture drawn twice as large, and a 24 × 16 one half as large,
  // at (2, 1) of a 40 × 20 framebuffer: each fills its rectangle and nothing
  // around it.
  struct Caso {
    int w, h;    // the picture's
    int rw, rh;  // the rectangle's
  };
  for (const auto& c : {Caso{12, 8, 24, 16}, Caso{24, 16, 12, 8}}) {
    const auto f = foto(c.w, c.h);
    Banco b(40, 20,
            Octetos{0x90}.bytes(longitudCompacta(static_cast<std::uint32_t>(f.jpeg.size()))).bytes(f.jpeg).u8(testigo));
    EXPECT_EQ(conTestigo(b, [c](DecodificadorRFB& d) { return d.leerTight(2, 1, c.rw, c.rh); }), std::nullopt);
    EXPECT_EQ(b.decodificador.jpegs(), 1);
    // Each pixel of the rectangle against the picture's pixel at the same
    // place; the picture changes by at most 12 a pixel.
    double suma = 0;
    int mayor = 0;
    for (int y = 0; y < c.rh; ++y)
      for (int x = 0; x < c.rw; ++x)
        for (int k = 0; k < 3; ++k) {
          const int v = static_cast<int>((b.pixel(x + 2, y + 1) >> (8 * k)) & 0xFF);
          const int fx = x * c.w / c.rw, fy = y * c.h / c.rh;
          const int d = std::abs(v - f.bgrx[static_cast<std::size_t>((fy * c.w + fx) * 4 + k)]);
          suma += d;
          mayor = std::max(mayor, d);
        }
    EXPECT_LT(suma / (c.rw * c.rh * 3), 8.0) << c.w;
    EXPECT_LT(mayor, 64) << c.w;
    for (int x = 0; x < 40; ++x) {
      EXPECT_EQ(b.pixel(x, 0), 0u) << x;
      EXPECT_EQ(b.pixel(x, c.rh + 1), 0u) << x;
    }
    EXPECT_EQ(b.pixel(1, 1), 0u);
    EXPECT_EQ(b.pixel(c.rw + 2, 1), 0u);
  }
}

TEST(Tight, UnJPEGRotoODeTamanoDesmedidoSeDescarta) {
  const auto f = foto(16, 16);
  // The frame header (SOF0) claims another size: 30000 × 30000 would take
  // 3.6 GB to decode; 80 × 80 is still far more than a 16 × 16 place can
  // show.
  const auto conTamano = [&f](std::uint16_t lado) {
    Bytes j = f.jpeg;
    for (std::size_t i = 0; i + 8 < j.size(); ++i) {
      if (j[i] == 0xFF && j[i + 1] == 0xC0) {
        j[i + 5] = static_cast<std::uint8_t>(lado >> 8);
        j[i + 6] = static_cast<std::uint8_t>(lado);
        j[i + 7] = static_cast<std::uint8_t>(lado >> 8);
        j[i + 8] = static_cast<std::uint8_t>(lado);
        break;
      }
    }
    return j;
  };
  for (const Bytes& jpeg : {conTamano(30000), conTamano(80), Bytes(300, 0xEE)}) {
    Banco b(16, 16,
            Octetos{0x90}.bytes(longitudCompacta(static_cast<std::uint32_t>(jpeg.size()))).bytes(jpeg).u8(testigo));
    EXPECT_EQ(conTestigo(b, [](DecodificadorRFB& d) { return d.leerTight(0, 0, 16, 16); }), std::nullopt);
    EXPECT_EQ(b.decodificador.jpegs(), 1);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(fila(b, y), std::vector<std::uint32_t>(16, 0));
  }
}

// ---- Cursor -------------------------------------------------------------------------------

TEST(Cursor, MascaraATransparenciaEnUnPNG) {
  // 10 × 2: 80 bytes of pixels, then 2 mask bytes a row.
  Octetos o;
  for (int i = 0; i < 20; ++i) o.pixel(0xAA000000u | static_cast<std::uint32_t>(i) << 16 | 0x0203u);
  o.u8(0b10000000).u8(0b01000000).u8(0xFF).u8(0xFF).u8(testigo);
  Banco b(4, 4, o);
  std::optional<Bytes> png;
  EXPECT_EQ(conTestigo(b, [&png](DecodificadorRFB& d) -> A { png = co_await d.leerCursor(10, 2); }), std::nullopt);
  ASSERT_TRUE(png);
  const auto imagen = pl::decodificarPNG(*png);
  ASSERT_TRUE(imagen);
  ASSERT_EQ(imagen->ancho, 10u);
  ASSERT_EQ(imagen->alto, 2u);
  const auto rgba = [&](int x, int y) {
    const auto* p = imagen->pixeles.data() + (y * 10 + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(rgba(0, 0), (std::array<int, 4>{0, 2, 3, 255}));  // red from byte 2, opaque
  EXPECT_EQ(rgba(1, 0), (std::array<int, 4>{0, 0, 0, 0}));    // mask 0: transparent whatever the pixel
  EXPECT_EQ(rgba(9, 0), (std::array<int, 4>{9, 2, 3, 255}));
  EXPECT_EQ(rgba(5, 1), (std::array<int, 4>{15, 2, 3, 255}));
  // Nothing of the framebuffer changed.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(fila(b, y), std::vector<std::uint32_t>(4, 0));
}

TEST(Cursor, VacioOEnormeNoDaForma) {
  Banco vacio(4, 4, Octetos{testigo});
  std::optional<Bytes> png = Bytes{1};
  EXPECT_EQ(conTestigo(vacio, [&png](DecodificadorRFB& d) -> A { png = co_await d.leerCursor(0, 0); }), std::nullopt);
  EXPECT_FALSE(png);

  // 2000 × 1100 is no pointer: its 8.8 MB are skipped, and what follows is
  // read normally.
  const std::size_t bytes = 2000u * 1100 * 4 + 250u * 1100;
  Banco enorme(4, 4, Octetos().repetir(bytes, 0x33).u8(testigo));
  png = Bytes{1};
  EXPECT_EQ(conTestigo(enorme, [&png](DecodificadorRFB& d) -> A { png = co_await d.leerCursor(2000, 1100); }),
            std::nullopt);
  EXPECT_FALSE(png);
}

}  // namespace
