// The server's messages after the handshake, decoded from bytes held in
// memory: dispatch, clipboard text in both forms, fences and the switch to
// continuous updates, with exactly what the client answers.

#include <gtest/gtest.h>

#include "Nucleo/VNC/PortapapelesRFB.h"
#include "Nucleo/VNC/ReceptorRFB.h"
#include "pruebas/Nucleo/VNC/ApoyoRFB.h"

namespace pl = zv::plataforma;
using namespace zv::pruebas;
using zv::FallaVNC;
using zv::ReceptorRFB;

namespace {

// The failure a case ends with when it took all its bytes and broke no rule. recibirMensajes reads
// until something fails, so even a good run ends in a failure, and comparing against this one
// tells it from a protocol error.
const FallaVNC finDeLosDatos = FallaVNC::red("el servidor cerró la conexión");

// What a receptor did with a run of server messages, up to the failure that
// ended it (the end of the data when nothing else).
struct Recepcion {
  // Everything the receptor sent, joined in order. The limits between separate sends are lost, so
  // expected answers are compared as one run of bytes.
  Bytes enviados;
  std::vector<std::string> textos;
  std::vector<std::pair<std::int32_t, std::int32_t>> tamanos;
  int punteros = 0;
  int cuadros = 0;
  bool extendido = false;
  bool continuas = false;
  std::set<std::int32_t> usadas;
  Bytes imagen;
  std::int32_t ancho = 0, alto = 0;
  std::optional<FallaVNC> falla;
};

// Feeds the bytes to a receptor until it fails and returns what it did. The screen starts at 4 × 4
// unless told otherwise, which is why the expected requests below carry 4, 4. respuestaAPedido is
// what the client offers when the server asks for its text; without it there is nothing to offer.
Recepcion recibirMensajes(Bytes mensajes, std::int64_t ancho = 4, std::int64_t alto = 4,
                  std::optional<Bytes> respuestaAPedido = std::nullopt) {
  Recepcion r;
  auto lector = zv::LectorRFB::deMemoria(std::move(mensajes));
  zv::DecodificadorRFB decodificador(lector);
  decodificador.redimensionar(ancho, alto);
  ReceptorRFB::Avisos avisos;
  // The callbacks write into r by reference. r is declared before the receptor and so outlives it.
  avisos.tamano = [&](std::int32_t w, std::int32_t h) { r.tamanos.emplace_back(w, h); };
  avisos.puntero = [&](std::int32_t, std::int32_t, Bytes) { ++r.punteros; };
  avisos.portapapeles = [&](std::string t) { r.textos.push_back(std::move(t)); };
  avisos.cuadro = [&] { ++r.cuadros; };
  avisos.portapapelesExtendido = [&] { r.extendido = true; };
  avisos.pedidoDeTexto = [&] { return respuestaAPedido; };
  ReceptorRFB receptor(
      lector, decodificador, [&](Bytes b) { r.enviados.insert(r.enviados.end(), b.begin(), b.end()); }, avisos);
  // The loop has no exit of its own: a failing recibirMensaje ends it, and fallaDe hands that
  // failure back as a value to compare.
  r.falla = fallaDe([&]() -> pl::Asincrono<void> {
    for (;;) co_await receptor.recibirMensaje();
  });
  r.continuas = receptor.continuas();
  r.usadas = receptor.usadas();
  // The decoder dies with this function, so its image is copied out. Like the sizes below, it
  // shows the state at the moment of the failure.
  r.imagen.assign(decodificador.imagen().begin(), decodificador.imagen().end());
  r.ancho = decodificador.ancho();
  r.alto = decodificador.alto();
  return r;
}

// Plain form of the server's clipboard message: type 3, three bytes of padding, a length that is
// not negative, and the text.
Bytes cortePlano(const Bytes& texto) {
  return Octetos{3, 0, 0, 0}.u32(static_cast<std::uint32_t>(texto.size())).bytes(texto);
}
Bytes cortePlano(std::string_view texto) { return cortePlano(Bytes(texto.begin(), texto.end())); }
// A negative length marks the extended form. Its magnitude counts the four bytes of flags plus the
// rest, so flags alone give -4, sent as FF FF FF FC.
Bytes corteExtendido(std::uint32_t banderas, const Bytes& resto = {}) {
  return Octetos{3, 0, 0, 0}.s32(-static_cast<std::int32_t>(4 + resto.size())).u32(banderas).bytes(resto);
}
// The bytes of a provide: the length, the text, and what follows it.
Bytes datosDeProvision(std::string_view texto, std::uint32_t longitud) { return Octetos().u32(longitud).texto(texto); }
// One finished zlib stream, as servers compress each provide.
Bytes finalizado(const Bytes& datos) {
  Desinflador z;
  // Z_FINISH closes the stream with its checksum. The case of a stream left open calls comprimir
  // without it, and its text must be delivered just the same.
  return z.comprimir(datos, Z_FINISH);
}
// Header of an update: type 0, one byte of padding and the count. The caller has to append that
// many rectangles, or the decoder takes whatever follows as one.
Bytes actualizacion(std::uint16_t rectangulos) { return Octetos{0, 0}.u16(rectangulos); }
// The client's request for changes: type 3, incremental 1, origin 0, 0 and the size.
Bytes pedidoIncremental(std::uint16_t w, std::uint16_t h) { return Octetos{3, 1, 0, 0, 0, 0}.u16(w).u16(h); }
// The client's switch to continuous updates: type 150, enable 1, then the area from 0, 0 with the
// size. The server uses the same number, as a single byte, for its own notice.
Bytes activarContinuas(std::uint16_t w, std::uint16_t h) { return Octetos{150, 1, 0, 0, 0, 0}.u16(w).u16(h); }

Bytes mas(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- dispatch ----------------------------------------------------------------------

TEST(ReceptorRFB, CadaMensajeTomaExactamenteSusBytes) {
  // Every row is followed by a bell and a plain text: a message that took
  // too few or too many bytes would throw the text off.
  const Bytes tras = mas({2}, cortePlano("fin"));
  struct Caso {
    std::string nombre;
    Bytes mensaje;
    std::optional<FallaVNC> falla;  // else the text after it arrives
  };
  // Two colours take 2 × 6 = 12 bytes after the header. The fence has flags 3, without the high
  // bit that asks for an answer, so its two bytes of payload are read and nothing goes back.
  const std::vector<Caso> casos = {
      {"colores, ninguno", Octetos{1, 0, 0, 0, 0, 0}, {}},
      {"colores, dos", Octetos{1, 0, 0, 5, 0, 2}.repetir(12, 0xAA), {}},
      {"campana", {2}, {}},
      {"fin de las continuas, dos veces", {150, 150}, {}},
      {"cerca sin pedido", Octetos{248, 0, 0, 0}.u32(3).u8(2).u8(7).u8(8), {}},
      {"tipo 4", {4}, FallaVNC::protocolo("mensaje 4 desconocido")},
      {"tipo 255", {255}, FallaVNC::protocolo("mensaje 255 desconocido")},
  };
  for (const auto& c : casos) {
    const auto r = recibirMensajes(mas(c.mensaje, tras));
    // An unknown type has no known length, so the reading cannot go on: the text that follows must
    // not arrive.
    if (c.falla) {
      EXPECT_EQ(r.falla, c.falla) << c.nombre;
      EXPECT_TRUE(r.textos.empty()) << c.nombre;
    } else {
      EXPECT_EQ(r.falla, finDeLosDatos) << c.nombre;
      EXPECT_EQ(r.textos, std::vector<std::string>{"fin"}) << c.nombre;
      // Two notices of type 150 send nothing by themselves; the switch waits for the end of the
      // first update.
      EXPECT_TRUE(r.enviados.empty()) << c.nombre;
    }
    EXPECT_EQ(r.cuadros + r.punteros, 0) << c.nombre;
  }
}

// ---- clipboard ---------------------------------------------------------------------

TEST(ReceptorRFB, TextoPlanoEnLatin1TalCual) {
  // Each byte is the code point of the same number, so 0xFF comes out as U+00FF, two bytes in
  // UTF-8. CR LF stays as it came, while a provide in the extended form turns it into LF.
  const std::vector<std::pair<Bytes, std::string>> casos = {
      {{}, ""},
      {{0xE9}, "é"},
      {Octetos().texto("a\r\nb"), "a\r\nb"},
      {{0x41, 0xFF, 0x80}, "A\u00FF\u0080"},
  };
  for (const auto& [bytes, texto] : casos) {
    EXPECT_EQ(recibirMensajes(cortePlano(bytes)).textos, std::vector<std::string>{texto});
  }
}

// One byte over the limit drops the text but not the connection. The body still has to be
// consumed, or its letters would be read as message types and the next text would be lost. The
// extended form is stricter: there the same excess is a failure.
TEST(ReceptorRFB, UnTextoPlanoDeMasDe64MBSeSaltaYSigueLaLectura) {
  Bytes enorme = Octetos{3, 0, 0, 0}.u32(zv::portapapelesRFB::maximo + 1);
  const auto sigue = cortePlano("sigue");
  // Reserving the final size keeps the 64 MiB buffer from being copied again when the last text is
  // appended.
  enorme.reserve(enorme.size() + zv::portapapelesRFB::maximo + 1 + sigue.size());
  enorme.resize(enorme.size() + zv::portapapelesRFB::maximo + 1, 'x');
  enorme.insert(enorme.end(), sigue.begin(), sigue.end());
  const auto r = recibirMensajes(std::move(enorme));
  EXPECT_EQ(r.textos, std::vector<std::string>{"sigue"});
  EXPECT_EQ(r.falla, finDeLosDatos);
}

TEST(ReceptorRFB, PortapapelesExtendido) {
  using namespace zv::portapapelesRFB;
  using zv::portapapelesRFB::texto;
  const auto sigue = cortePlano("sigue");
  struct Caso {
    std::string nombre;
    Bytes mensaje;
    Bytes respuesta;                  // what the client sends back
    std::vector<std::string> textos;  // before "sigue"
    std::optional<FallaVNC> falla;
  };
  // maximo is 67108864, so this is 64 + 1 = 65, the first whole number of MiB past the limit. The
  // message itself stays small, so what is tested is the limit on the inflated data.
  const Bytes bomba = bombaDeCeros(maximo / (1 << 20) + 1);
  // The answer to the capabilities has length -8: four bytes of flags and a size of 0x00100000, 1
  // MiB. A notice of text is answered with a request for it. In a provide, "a\r\nb" and two zeros,
  // six bytes, become "a\nb". A length beyond the data, too few bytes or too much inflated data
  // drop the text and let the reading go on, but a corrupt stream ends it. Lengths -1 and -3
  // cannot hold the flags, so their bytes are skipped.
  std::vector<Caso> casos = {
      {"capacidades",
       corteExtendido(0x1F000001, Octetos().u32(20 << 20)),
       Octetos{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF8, 0x1B, 0, 0, 1, 0, 0x10, 0, 0},
       {},
       {}},
      {"aviso con texto",
       corteExtendido(aviso | texto),
       Octetos{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFC, 2, 0, 0, 1},
       {},
       {}},
      {"aviso sin texto", corteExtendido(aviso | 0x10), {}, {}, {}},
      {"provisión",
       corteExtendido(provision | texto, finalizado(datosDeProvision(std::string_view("a\r\nb\0\0", 6), 6))),
       {},
       {"a\nb"},
       {}},
      {"provisión en un flujo sin cerrar",
       corteExtendido(provision | texto, Desinflador().comprimir(datosDeProvision("x\r\ny", 4))),
       {},
       {"x\ny"},
       {}},
      {"provisión con UTF-8 roto",
       corteExtendido(provision | texto, finalizado(datosDeProvision("\xC3", 1))),
       {},
       {"\uFFFD"},
       {}},
      {"provisión con un largo que se pasa",
       corteExtendido(provision | texto, finalizado(datosDeProvision("abc", 4))),
       {},
       {},
       {}},
      {"provisión de menos de 4 bytes", corteExtendido(provision | texto, finalizado({0, 0})), {}, {}, {}},
      {"provisión que infla a más de 64 MB", corteExtendido(provision | texto, bomba), {}, {}, {}},
      {"provisión sin el formato texto",
       corteExtendido(provision | 0x10, finalizado(datosDeProvision("z", 1))),
       {},
       {},
       {}},
      {"provisión rota",
       corteExtendido(provision | texto, {0x78, 0x9C, 0xFF, 0xFF}),
       {},
       {},
       FallaVNC::protocolo("zlib: -3")},
      {"pedido sin texto propio", corteExtendido(pedido | texto), {}, {}, {}},
      {"sondeo", corteExtendido(0x04000001), {}, {}, {}},
      {"largo -1", Octetos{3, 0, 0, 0}.s32(-1).u8(0xAB), {}, {}, {}},
      {"largo -3", Octetos{3, 0, 0, 0}.s32(-3).u8(0x01).u8(0).u8(0), {}, {}, {}},
      {"largo -67108865",
       Octetos{3, 0, 0, 0}.s32(-67108865),
       {},
       {},
       FallaVNC::protocolo("portapapeles de más de 64 MB")},
  };
  {
    // The largest accepted: 64 MiB of flags and data (flags 0: ignored).
    Bytes mayor = Octetos{3, 0, 0, 0}.s32(-static_cast<std::int32_t>(maximo));
    // The flags are part of the announced length, so these maximo zeros are four of flags and
    // maximo - 4 of data.
    mayor.resize(mayor.size() + maximo, 0);
    // Added apart from the list above because an initializer list copies its elements, while here
    // the big buffer is moved.
    casos.push_back({"largo -67108864", std::move(mayor), {}, {}, {}});
  }
  // Not const, so that each message can be moved out instead of copied; c.mensaje must not be used
  // after the call.
  for (auto& c : casos) {
    const auto r = recibirMensajes(mas(std::move(c.mensaje), sigue));
    EXPECT_EQ(r.enviados, c.respuesta) << c.nombre;
    // Just the capabilities message announces the extended form; a notice or a provide alone does
    // not.
    EXPECT_EQ(r.extendido, c.nombre == "capacidades") << c.nombre;
    if (c.falla) {
      EXPECT_EQ(r.falla, c.falla) << c.nombre;
      EXPECT_TRUE(r.textos.empty()) << c.nombre;
      // After a failure nothing more is read, so "sigue" is not expected.
      continue;
    }
    auto textos = c.textos;
    textos.push_back("sigue");
    EXPECT_EQ(r.textos, textos) << c.nombre;
    EXPECT_EQ(r.falla, finDeLosDatos) << c.nombre;
  }
}

TEST(ReceptorRFB, UnPedidoDelServidorSeContestaConElUltimoTexto) {
  // A header with length -16 and no body, which is not a whole message. It shows that the receptor
  // sends what the callback returns as it is, without building or checking it.
  const Bytes provision = Octetos{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0};
  const auto r = recibirMensajes(corteExtendido(zv::portapapelesRFB::pedido | zv::portapapelesRFB::texto), 4, 4, provision);
  EXPECT_EQ(r.enviados, provision);
}

// ---- fences ------------------------------------------------------------------------

TEST(ReceptorRFB, UnaCercaConPedidoSeDevuelveConSusBanderasBajas) {
  // The high bit asks for the answer and must not come back in it. Of the other flags the two
  // lowest survive: 0x80000007 is answered with 3 and 0x80000000 with 0. The payload returns
  // unchanged, even when empty. Without the high bit there is no answer.
  const std::vector<std::pair<Bytes, Bytes>> casos = {
      {Octetos{248, 0, 0, 0}.u32(0x80000007).u8(2).u8(0xA1).u8(0xB2),
       Octetos{248, 0, 0, 0}.u32(3).u8(2).u8(0xA1).u8(0xB2)},
      {Octetos{248, 0, 0, 0}.u32(0x80000000).u8(1).u8(9), Octetos{248, 0, 0, 0}.u32(0).u8(1).u8(9)},
      {Octetos{248, 0, 0, 0}.u32(0x80000001).u8(0), Octetos{248, 0, 0, 0}.u32(1).u8(0)},
      {Octetos{248, 0, 0, 0}.u32(0x00000003).u8(0), {}},
  };
  for (const auto& [cerca, respuesta] : casos) {
    const auto r = recibirMensajes(mas(cerca, {2}));
    EXPECT_EQ(r.enviados, respuesta);
    EXPECT_EQ(r.falla, finDeLosDatos);
  }
}

// ---- updates and continuous mode ----------------------------------------------------

TEST(ReceptorRFB, LasContinuasArrancanSoloSiElAvisoLlegaAntesDelFinDelPrimerCuadro) {
  struct Caso {
    std::string nombre;
    Bytes mensajes;
    Bytes enviados;
    bool continuas;
  };
  // Each update is answered with a request until the switch is made. With the notice in time, the
  // first update sends a request and then the switch, and the second adds nothing. In the case
  // with new sizes that request still says 4 × 4 while the switch says 800 × 600: the request goes
  // out before the rectangles are applied, and the switch after them.
  const std::vector<Caso> casos = {
      {"aviso antes, cuadros vacíos", mas(mas({150}, actualizacion(0)), actualizacion(0)),
       mas(pedidoIncremental(4, 4), activarContinuas(4, 4)), true},
      {"aviso después del primero", mas(mas(actualizacion(0), {150}), actualizacion(0)),
       mas(pedidoIncremental(4, 4), pedidoIncremental(4, 4)), false},
      {"sin aviso", mas(actualizacion(0), actualizacion(0)), mas(pedidoIncremental(4, 4), pedidoIncremental(4, 4)),
       false},
      // A new size inside the first update: the switch goes out with it; a
      // new size later switches again for the new size.
      {"con tamaños nuevos",
       mas(mas(mas({150}, actualizacion(1)), Octetos().rectangulo(0, 0, 800, 600, -223)),
           mas(actualizacion(1), Octetos().rectangulo(0, 0, 64, 48, -223))),
       mas(mas(pedidoIncremental(4, 4), activarContinuas(800, 600)), activarContinuas(64, 48)), true},
  };
  for (const auto& c : casos) {
    const auto r = recibirMensajes(c.mensajes);
    EXPECT_EQ(r.enviados, c.enviados) << c.nombre;
    EXPECT_EQ(r.continuas, c.continuas) << c.nombre;
    EXPECT_EQ(r.falla, finDeLosDatos) << c.nombre;
  }
}

TEST(ReceptorRFB, CuadrosPorActualizacion) {
  // A 1 × 1 cursor: one pixel of colour and one row of mask, whose single bit is the highest of
  // 0x80.
  const Bytes cursor = Octetos().rectangulo(0, 0, 1, 1, -239).pixel(0xFF).u8(0x80);
  const Bytes crudo = Octetos().rectangulo(0, 0, 1, 1, 0).pixel(0x123456);
  struct Caso {
    std::string nombre;
    Bytes mensajes;
    int cuadros, punteros;
  };
  // A frame is counted once per update that brings image data, wherever the cursor comes in it. A
  // cursor alone moves no frame, and one of 0 × 0 gives no pointer either.
  const std::vector<Caso> casos = {
      {"vacía", actualizacion(0), 0, 0},
      {"solo el cursor", mas(actualizacion(1), cursor), 0, 1},
      {"cursor y crudo", mas(mas(actualizacion(2), cursor), crudo), 1, 1},
      {"crudo y cursor", mas(mas(actualizacion(2), crudo), cursor), 1, 1},
      {"un cursor vacío", mas(actualizacion(1), Octetos().rectangulo(0, 0, 0, 0, -239)), 0, 0},
  };
  for (const auto& c : casos) {
    const auto r = recibirMensajes(c.mensajes);
    EXPECT_EQ(r.cuadros, c.cuadros) << c.nombre;
    EXPECT_EQ(r.punteros, c.punteros) << c.nombre;
    EXPECT_EQ(r.falla, finDeLosDatos) << c.nombre;
  }
}

TEST(ReceptorRFB, UnTamanoNuevoDaUnaImagenVaciaDeEseTamano) {
  // A pixel is drawn first so that the change of size has something to wipe. The 9, 9 of the
  // second rectangle has no effect: only its width and height count.
  const auto r = recibirMensajes(mas(mas(actualizacion(2), Octetos().rectangulo(0, 0, 1, 1, 0).pixel(0x123456)),
                             Octetos().rectangulo(9, 9, 800, 600, -223)));
  EXPECT_EQ(r.tamanos, (std::vector<std::pair<std::int32_t, std::int32_t>>{{800, 600}}));
  EXPECT_EQ(r.ancho, 800);
  EXPECT_EQ(r.alto, 600);
  // 800 × 600 pixels of 4 bytes are 1920000, all zero: the pixel drawn before is gone.
  EXPECT_EQ(r.imagen, Bytes(1920000, 0));
  EXPECT_EQ(r.cuadros, 1);

  // The size is rejected before it is applied, so there is no notice of it and the decoder keeps
  // its 4 × 4.
  const auto enorme = recibirMensajes(mas(actualizacion(1), Octetos().rectangulo(0, 0, 65535, 65535, -223)));
  EXPECT_EQ(enorme.falla, FallaVNC::protocolo("pantalla demasiado grande: 65535 × 65535"));
  EXPECT_TRUE(enorme.tamanos.empty());
  EXPECT_EQ(enorme.ancho, 4);
  EXPECT_EQ(enorme.cuadros, 0);
}

TEST(ReceptorRFB, LaCodificacionQueNoSePidioQuedaAnotada) {
  // None of these three is in the list that mensajeDeCodificaciones sends.
  for (const std::int32_t c : {6, -224, 2}) {
    const auto r = recibirMensajes(mas(actualizacion(1), Octetos().rectangulo(0, 0, 1, 1, c)));
    EXPECT_EQ(r.falla, FallaVNC::protocolo("codificación " + std::to_string(c) + " que no se pidió"));
    // The encoding is noted before it is rejected, so the set names the culprit even though the
    // update failed.
    EXPECT_EQ(r.usadas, std::set<std::int32_t>{c});
    EXPECT_EQ(r.cuadros, 0);
  }
}

}  // namespace
