/*
 * Tests the primitive fields of the protocol in both directions: big-endian numbers, booleans,
 * floats, counted texts and list counts. The reader has two styles: the leer calls return a value
 * or an error, while the short ones, such as u32, return a plain value and keep the first failure
 * for fallo. Writers shorten what doesn't fit its limit instead of failing. Text is checked as
 * strict UTF-8 on reading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "BytesDePrueba.h"
#include "Nucleo/Protocolo/EscrituraDeMensaje.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Nucleo/Protocolo/TextoUnicode.h"

using namespace zv;
using namespace zv::pruebas;

namespace {

TEST(CodificacionPrueba, ElLectorAvanzaSoloCuandoLee) {
  const Bytes bytes = b({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E});
  LectorDeMensaje l(bytes);
  EXPECT_EQ(l.leerByte(), 0x01);
  EXPECT_EQ(l.leerU16(), 0x0203);
  EXPECT_EQ(l.leerU32(), 0x04050607u);
  EXPECT_EQ(l.leerU64(), std::unexpected(ErrorDeProtocolo::incompleto));  // 7 left
  // The failed read must not move the position, or the next reads would start in the wrong place:
  // 1 + 2 + 4 bytes are consumed, and it stays at 7.
  EXPECT_EQ(l.posicion(), 7u);
  EXPECT_EQ(l.leerBytes(8), std::unexpected(ErrorDeProtocolo::incompleto));
  EXPECT_EQ(l.leerBytes(2), b({0x08, 0x09}));
  EXPECT_EQ(l.leerResto(), b({0x0A, 0x0B, 0x0C, 0x0D, 0x0E}));
  EXPECT_EQ(l.leerResto(), Bytes{});
  EXPECT_EQ(l.leerByte(), std::unexpected(ErrorDeProtocolo::incompleto));
  // The position is 14 here, and adding the largest size_t would wrap round to 13. The length
  // check must therefore hold without relying on that sum.
  EXPECT_EQ(l.leerBytes(std::numeric_limits<std::size_t>::max()), std::unexpected(ErrorDeProtocolo::incompleto));

  const Bytes nada;
  LectorDeMensaje vacio(nada);
  EXPECT_EQ(vacio.leerByte(), std::unexpected(ErrorDeProtocolo::incompleto));
  // Asking for zero bytes succeeds even on empty input; only a real shortage is incompleto.
  EXPECT_EQ(vacio.leerBytes(0), Bytes{});

  const Bytes ocho = u64(0x0102030405060708ULL);
  LectorDeMensaje largo(ocho);
  EXPECT_EQ(largo.leerU64(), 0x0102030405060708ULL);
}

// The first failure sticks: later reads return zero without consuming input, and fallar can't
// replace it. A caller can thus read a run of fields and check fallo once at the end. A boolean
// byte of 2 reads as false but is no failure.
TEST(CodificacionPrueba, ElPrimerFalloQuedaYLoDemasNoLee) {
  const Bytes bytes = b({2, 1});
  LectorDeMensaje l(bytes);
  EXPECT_FALSE(l.booleano());  // 2 is not true
  EXPECT_EQ(l.u32(), 0u);      // only one byte left
  EXPECT_EQ(l.fallo(), ErrorDeProtocolo::incompleto);
  EXPECT_EQ(l.u8(), 0u);  // the 1 is not read any more
  EXPECT_EQ(l.posicion(), 1u);
  l.fallar(ErrorDeProtocolo::valorInvalido);
  EXPECT_EQ(l.fallo(), ErrorDeProtocolo::incompleto);
}

TEST(CodificacionPrueba, NumerosYBooleanos) {
  Bytes en;
  escribirU8(0xAB, en);
  escribirU16(0x1234, en);
  escribirU32(0xDEADBEEF, en);
  escribirU64(0x0102030405060708ULL, en);
  escribirBool(true, en);
  escribirBool(false, en);
  EXPECT_EQ(en, b({0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0}));

  for (int byte = 0; byte < 256; ++byte) {
    const Bytes uno = b({byte});
    LectorDeMensaje l(uno);
    EXPECT_EQ(l.booleano(), byte == 1) << byte;
  }
}

// Bits are compared, not floats, because NaN differs from itself and -0 equals 0. A conversion
// through arithmetic could also change a NaN's payload.
TEST(CodificacionPrueba, LosFlotantesViajanBitABit) {
  const std::uint32_t patrones[] = {
      0x7FC12345,  // quiet NaN with a payload
      0x7F800001,  // signalling NaN
      0xFFC00000,  // negative NaN
      0x80000000,  // -0
      0x7F800000,  // +inf
      0xFF800000,  // -inf
      0x00000001,  // the smallest subnormal
      0x3F800000,  // 1
  };
  for (std::uint32_t patron : patrones) {
    Bytes en;
    escribirF32(std::bit_cast<float>(patron), en);
    EXPECT_EQ(en, u32(patron));
    LectorDeMensaje l(en);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(l.f32()), patron) << std::hex << patron;
  }
}

std::string repetido(std::string_view s, std::size_t veces) {
  std::string r;
  for (std::size_t i = 0; i < veces; ++i) r += s;
  return r;
}

// Texts are cut to at most 255 bytes at the end of a whole visible character, not just of a code
// point. 32 flags of 8 bytes make 256, so 31 remain, 248 bytes. In 254 letters plus an accented e,
// the bare e would fit in byte 255, but it is dropped with its accent.
TEST(CodificacionPrueba, LosTextosContadosSeCortanPorCaracteresEnteros) {
  const std::string emoji = "\xF0\x9F\x98\x80";                    // 4 bytes
  const std::string acento = "\xCC\x81";                           // a combining mark, 2 bytes
  const std::string bandera = "\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8";  // two regional indicators, 8 bytes
  const std::string familia = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18
  struct Caso {
    const char* nombre;
    std::string texto;
    std::size_t escritos;
  };
  const Caso casos[] = {
      {"vacio", "", 0},
      {"255 bytes enteros", std::string(255, 'a'), 255},
      {"256 bytes pierden un caracter", std::string(256, 'a'), 255},
      {"emoji en los bytes 253 a 256", std::string(252, 'a') + emoji, 252},
      {"emoji que acaba en el 255", std::string(251, 'a') + emoji + "b", 255},
      {"un solo caracter de mas de 255 bytes", "e" + repetido(acento, 200), 0},
      {"una letra con acento no se parte", std::string(254, 'a') + "e" + acento, 254},
      {"banderas de dos escalares", repetido(bandera, 32), 248},
      {"una familia con uniones", std::string(240, 'a') + familia, 240},
      {"mil bytes de dos en dos", repetido("\xC3\xB1", 500), 254},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Bytes de8, de16;
    escribirTexto8(c.texto, de8);
    escribirTexto16(c.texto, de16);
    EXPECT_EQ(de8, b({static_cast<int>(c.escritos)}) + t(std::string_view(c.texto).substr(0, c.escritos)));
    // The 16-bit form has room for 65535 but is cut at the same 255 bytes; only the width of the
    // count differs.
    EXPECT_EQ(de16, u16(static_cast<std::uint16_t>(c.escritos)) + t(std::string_view(c.texto).substr(0, c.escritos)));

    LectorDeMensaje l8(de8), l16(de16);
    EXPECT_EQ(l8.texto8(), c.texto.substr(0, c.escritos));
    EXPECT_EQ(l16.texto16(), c.texto.substr(0, c.escritos));
    EXPECT_FALSE(l8.fallo());
    EXPECT_FALSE(l16.fallo());
  }
  Bytes viaMensaje;
  Mensaje::escribirTexto16(std::string(256, 'a'), viaMensaje);
  // 2 bytes of count plus the 255 letters kept.
  EXPECT_EQ(viaMensaje.size(), 257u);
}

TEST(CodificacionPrueba, LectoresDeTexto) {
  {
    const Bytes bytes = u16(0);
    LectorDeMensaje l(bytes);
    EXPECT_EQ(l.texto16(), "");
    EXPECT_FALSE(l.fallo());
  }
  {
    // The count promises 65535 bytes and 100 follow, so the read must fail instead of returning a
    // shortened text.
    const Bytes bytes = u16(65535) + Bytes(100, 'a');
    LectorDeMensaje l(bytes);
    l.texto16();
    EXPECT_EQ(l.fallo(), ErrorDeProtocolo::incompleto);
  }
  {
    // A 16-bit count above 255 is accepted on reading.
    const Bytes bytes = u16(300) + Bytes(300, 'a');
    LectorDeMensaje l(bytes);
    EXPECT_EQ(l.texto16(), std::string(300, 'a'));
  }
  {
    const Bytes bytes = b({3, 'a', 0, 'b'});
    LectorDeMensaje l(bytes);
    EXPECT_EQ(l.texto8(), std::string("a\0b", 3));  // U+0000 is a scalar value like any other
  }
}

TEST(CodificacionPrueba, Utf8Estricto) {
  const std::pair<Bytes, bool> casos[] = {
      {b({}), true},
      {t("plain"), true},
      {b({0}), true},
      {b({0xC3, 0xB1}), true},
      {b({0xEF, 0xBF, 0xBF}), true},         // U+FFFF
      {b({0xF0, 0x9F, 0x98, 0x80}), true},   // an emoji
      {b({0xF4, 0x8F, 0xBF, 0xBF}), true},   // U+10FFFF
      {b({0x80}), false},                    // a lone continuation byte
      {b({0xC0, 0xAF}), false},              // overlong "/"
      {b({0xE0, 0x80, 0xAF}), false},        // overlong
      {b({0xED, 0xA0, 0x80}), false},        // a surrogate
      {b({0xF4, 0x90, 0x80, 0x80}), false},  // above U+10FFFF
      {b({0xF5, 0x80, 0x80, 0x80}), false},
      {b({0xE2, 0x82}), false},  // cut short
      {b({'a', 0xC3}), false},
      {b({0xFF}), false},
  };
  for (const auto& [bytes, valido] : casos) {
    EXPECT_EQ(esUtf8Valido(bytes), valido) << hex(bytes);
    LectorDeMensaje l(bytes);
    l.textoAlFinal();
    // Only textoInvalido is compared, so the test also fails if bad bytes are accepted or reported
    // as another error.
    EXPECT_EQ(l.fallo() == ErrorDeProtocolo::textoInvalido, !valido) << hex(bytes);
  }
  // Each broken sequence becomes one U+FFFD, so the two bytes E2 82 give one, not two. The
  // literals are split because b is a hex digit and would otherwise join the escape before it.
  EXPECT_EQ(utf8Saneado("a\xFF"
                        "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(utf8Saneado("\xC3\xB1"), "\xC3\xB1");
}

TEST(CodificacionPrueba, CorteEntreEscalares) {
  const std::string n = repetido("\xC3\xB1", 10);  // 20 bytes
  EXPECT_EQ(largoPorEscalares(n, 20), 20u);
  // Byte 19 falls inside the tenth two-byte letter, so the cut moves back to 18. The emoji below
  // needs 4 bytes and with room for 3 nothing is kept.
  EXPECT_EQ(largoPorEscalares(n, 19), 18u);
  EXPECT_EQ(largoPorEscalares(n, 18), 18u);
  EXPECT_EQ(largoPorEscalares("\xF0\x9F\x98\x80", 3), 0u);
}

// The count is a single byte, where 256 would wrap to 0 and 300 to 44. The returned value is the
// capped count, so a caller can write exactly that many entries and stay in step with it.
TEST(CodificacionPrueba, LaCuentaDeUnaListaNoPasaDe255) {
  for (auto [entradas, cuenta] : {std::pair{0, 0}, {255, 255}, {256, 255}, {300, 255}}) {
    Bytes en;
    EXPECT_EQ(escribirCuenta(static_cast<std::size_t>(entradas), en), static_cast<std::size_t>(cuenta));
    EXPECT_EQ(en, b({cuenta}));
  }
}

}  // namespace
