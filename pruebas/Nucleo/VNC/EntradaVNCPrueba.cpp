// The client's input: pointer coalescing on the virtual clock, the bytes of
// keys and clipboard text, and the keysym conversions.

#include <gtest/gtest.h>
#include <zlib.h>

#include <mutex>

#include "Nucleo/VNC/Inflador.h"
#include "Nucleo/VNC/PortapapelesRFB.h"
#include "Nucleo/VNC/RatonRFB.h"
#include "Nucleo/VNC/TeclasVNC.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "pruebas/Nucleo/VNC/ApoyoRFB.h"

namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using namespace zv::pruebas;
using zv::RatonRFB;

namespace {

// ---- pointer --------------------------------------------------------------------------

struct Envio {
  std::int64_t ms;  // virtual time when it left
  int botones, x, y;
  // Whole vectors of sends are compared with this, so a missing, extra or reordered send fails a
  // case, not just a wrong position.
  bool operator==(const Envio&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Envio& e) {
  return o << "{" << e.ms << " ms, " << e.botones << ", " << e.x << ", " << e.y << "}";
}

// One step of a scripted session. The meaning of `a` depends on `que`: a button mask for
// presionar, soltar and rueda, milliseconds for esperar, and ignored for mover. Only the moves and
// the button steps use x and y.
struct Accion {
  enum { mover, presionar, soltar, rueda, esperar } que;
  int a = 0, x = 0, y = 0;  // the mask, or the milliseconds to wait
};

// Each case plays its steps against a fresh pointer and clock, then compares the recorded sends
// with their exact virtual times.
TEST(RatonRFB, JuntaLosMovimientosYDejaPasarLosBotones) {
  using A = Accion;
  struct Caso {
    std::string nombre;
    std::vector<Accion> acciones;
    std::vector<Envio> envios;
  };
  // Moves leave at least 17 ms apart. A move at 0 goes out at once, and one at 5 is held until 17.
  // A later move replaces the held one, so with moves at 0, 4 and 8 only the first and third
  // leave. Buttons don't wait, but they don't cancel a running timer either: with a move held at 2
  // and a press at 3, the timer still fires at 17 and sends the current state (1, 8, 8), not the
  // held (7, 7). The wheel adds its bit and removes it again, 1 | 8 = 9 and then 1, at the last
  // position. Coordinates are clamped to 0..65535.
  const std::vector<Caso> casos = {
      {"dos movimientos a 5 ms",
       {{A::mover, 0, 10, 10}, {A::esperar, 5}, {A::mover, 0, 20, 20}},
       {{0, 0, 10, 10}, {17, 0, 20, 20}}},
      {"tres movimientos en 17 ms: el segundo nunca sale",
       {{A::mover, 0, 1, 1}, {A::esperar, 4}, {A::mover, 0, 2, 2}, {A::esperar, 4}, {A::mover, 0, 3, 3}},
       {{0, 0, 1, 1}, {17, 0, 3, 3}}},
      {"movimientos espaciados salen todos al momento",
       {{A::mover, 0, 1, 1}, {A::esperar, 17}, {A::mover, 0, 2, 2}, {A::esperar, 30}, {A::mover, 0, 3, 3}},
       {{0, 0, 1, 1}, {17, 0, 2, 2}, {47, 0, 3, 3}}},
      {"un botón 3 ms después de un movimiento sale al momento",
       {{A::mover, 0, 5, 5}, {A::esperar, 3}, {A::presionar, 1, 6, 6}},
       {{0, 0, 5, 5}, {3, 1, 6, 6}}},
      {"un botón con un movimiento retenido: el temporizador manda uno más",
       {{A::mover, 0, 5, 5}, {A::esperar, 2}, {A::mover, 0, 7, 7}, {A::esperar, 1}, {A::presionar, 1, 8, 8}},
       {{0, 0, 5, 5}, {3, 1, 8, 8}, {17, 1, 8, 8}}},
      {"la rueda con el botón 1 presionado",
       {{A::presionar, 1, 40, 30}, {A::rueda, 8}, {A::soltar, 1, 41, 30}},
       {{0, 1, 40, 30}, {0, 9, 40, 30}, {0, 1, 40, 30}, {0, 0, 41, 30}}},
      {"fuera de rango",
       {{A::mover, 0, -5, 70000}, {A::esperar, 20}, {A::mover, 0, 70000, -1}},
       {{0, 0, 0, 65535}, {20, 0, 65535, 0}}},
  };
  for (const auto& c : casos) {
    pl::RelojVirtual reloj;
    // Taken after the virtual clock exists, so the times recorded below count from the start of
    // the case.
    const auto inicio = pl::Reloj::tiempoEncendido();
    std::mutex m;
    std::vector<Envio> envios;
    // A pointer message is six bytes: type 5, the button mask, then x and y with the high byte
    // first. A failed ASSERT leaves only this lambda, so a malformed message is not recorded and
    // the steps go on.
    auto raton = RatonRFB::crear(pl::ColaSerial("raton"), [&](Bytes b) {
      ASSERT_EQ(b.size(), 6u);
      ASSERT_EQ(b[0], 5);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pl::Reloj::tiempoEncendido() - inicio);
      std::lock_guard l(m);
      envios.push_back({ms.count(), b[1], b[2] << 8 | b[3], b[4] << 8 | b[5]});
    });
    for (const auto& a : c.acciones) {
      switch (a.que) {
        case A::mover:
          raton->mover(a.x, a.y);
          break;
        case A::presionar:
          raton->boton(static_cast<std::uint8_t>(a.a), true, a.x, a.y);
          break;
        case A::soltar:
          raton->boton(static_cast<std::uint8_t>(a.a), false, a.x, a.y);
          break;
        case A::rueda:
          raton->rueda(static_cast<std::uint8_t>(a.a));
          break;
        case A::esperar:
          reloj.avanzar(std::chrono::milliseconds(a.a));
          break;
      }
    }
    // Longer than the 17 ms spacing, so a move still held at the end of the script goes out before
    // the comparison. It is recorded at 17, its due time, and not at the end of the advance.
    reloj.avanzar(100ms);
    reloj.asentar();
    std::lock_guard l(m);
    EXPECT_EQ(envios, c.envios) << c.nombre;
  }
}

TEST(RatonRFB, ElTemporizadorNoRetieneAlRaton) {
  pl::RelojVirtual reloj;
  int envios = 0;
  std::weak_ptr<RatonRFB> debil;
  {
    auto raton = RatonRFB::crear(pl::ColaSerial("raton"), [&](Bytes) { ++envios; });
    debil = raton;
    raton->mover(1, 1);
    raton->mover(2, 2);  // held back on the timer
  }
  // Checked before time moves, while the timer for the second move is still pending: a timer
  // owning the pointer would keep it alive here.
  EXPECT_TRUE(debil.expired());
  reloj.avanzar(100ms);
  reloj.asentar();
  // The one send is the first move, which left at once. The held move is dropped with its owner.
  EXPECT_EQ(envios, 1);
}

// ---- keys and clipboard bytes -----------------------------------------------------------

TEST(MensajesDeEntrada, TeclaYPortapapelesPlano) {
  // Type 4, the down flag, two bytes of padding, then the keysym with its high byte first.
  EXPECT_EQ(zv::mensajeDeTecla(0xFF0D, true), (Bytes{4, 1, 0, 0, 0, 0, 0xFF, 0x0D}));
  EXPECT_EQ(zv::mensajeDeTecla(0x010020AC, false), (Bytes{4, 0, 0, 0, 0x01, 0x00, 0x20, 0xAC}));
  // Plain clipboard text is Latin-1: ñ becomes the single byte F1, and €, which Latin-1 lacks, is
  // left out, so the length is 1.
  EXPECT_EQ(zv::mensajeDePortapapelesPlano("ñ€"), (Bytes{6, 0, 0, 0, 0, 0, 0, 1, 0xF1}));
  EXPECT_EQ(zv::mensajeDePortapapelesPlano(""), (Bytes{6, 0, 0, 0, 0, 0, 0, 0}));
  // Bytes that are not UTF-8 are not characters either.
  EXPECT_EQ(zv::mensajeDePortapapelesPlano("a\xFF"
                                           "b\r\n"),
            (Bytes{6, 0, 0, 0, 0, 0, 0, 4, 'a', 'b', '\r', '\n'}));
  // The length is negative to mark the extended form: 0xFFFFFFFC is -4, and its magnitude counts
  // the four bytes of flags that follow.
  EXPECT_EQ(zv::mensajeDeAvisoDeTexto(), (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFC, 8, 0, 0, 1}));
  EXPECT_EQ(zv::mensajeDePedidoDeTexto(), (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFC, 2, 0, 0, 1}));
  // Two 32-bit words follow, hence -8. The 0x1B in the first joins the 8 of the notice, the 2 of
  // the request and the 0x10 of the provide to a further 1.
  EXPECT_EQ(zv::mensajeDeCapacidadesDelPortapapeles(),
            (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF8, 0x1B, 0, 0, 1, 0, 0x10, 0, 0}));
}

// What a server inflates from an extended provide: the flags, then the
// length-prefixed text. The stream is flushed, not finished, and inflates
// in one go with nothing left over.
TEST(MensajesDeEntrada, ProvisionExtendidaConCRLFYUnNuloFinal) {
  // The text, what goes out, and what a receiver of this client reads back.
  const std::vector<std::tuple<std::string, std::string, std::string>> casos = {
      {"uno\ndos\r\ntres\n", "uno\r\ndos\r\ntres\r\n", "uno\ndos\ntres\n"},
      {"", "", ""},
      {"\r\r\n\n", "\r\r\n\r\n", "\r\n\n"},
      {"ñ€", "ñ€", "ñ€"},
  };
  for (const auto& [texto, enviado, vuelta] : casos) {
    const auto m = zv::mensajeDeProvisionDeTexto(texto);
    ASSERT_TRUE(m);
    ASSERT_GE(m->size(), 12u);
    // Negated back to a positive count, which leaves out the eight bytes of type, padding and
    // length.
    const auto largo = -static_cast<std::int32_t>(zv::entero32(*m, 4));
    EXPECT_EQ(static_cast<std::size_t>(largo), m->size() - 8) << texto;
    EXPECT_EQ(Bytes(m->begin(), m->begin() + 4), (Bytes{6, 0, 0, 0}));
    EXPECT_EQ(zv::entero32(*m, 8), 0x10000001u);
    zv::Inflador i;
    std::span<const std::uint8_t> comprimidos(m->data() + 12, m->size() - 12);
    const auto datos = i.inflar(comprimidos, 1 << 20);
    EXPECT_FALSE(i.terminado()) << "un flujo terminado no lo toman todos los servidores";
    // The prefix counts the final null too: "ñ€" is 2 + 3 bytes, so it says 6, and an empty text
    // still sends length 1 and a zero.
    const Bytes esperado = Octetos().u32(static_cast<std::uint32_t>(enviado.size() + 1)).texto(enviado).u8(0);
    EXPECT_EQ(datos, esperado) << texto;
    // Reading back drops the null and turns each CRLF into LF. A carriage return that is not
    // followed by a line feed survives.
    EXPECT_EQ(zv::textoDeProvision(comprimidos), vuelta);
  }
}

TEST(MensajesDeEntrada, ComprimirUnTextoGrandeQueNoSeComprime) {
  // Noise is larger compressed than plain: the output must grow to hold it.
  Bytes ruido(3 << 20);
  std::uint32_t x = 1;
  for (auto& b : ruido) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low byte of this generator repeats every 256 steps, which
    // would compress well.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  const auto c = zv::comprimir(ruido);
  ASSERT_TRUE(c);
  zv::Inflador i;
  // The limit equals the size of the noise, so output that exactly fills it must be accepted.
  EXPECT_EQ(i.inflar(*c, ruido.size()), ruido);
}

// ---- keysyms ------------------------------------------------------------------------------

TEST(TeclasVNC, DeUsosDeTeclado) {
  using zv::TeclasVNC::keysym;
  // Letters give the lower-case keysym, as Shift is a key of its own. Zero comes after nine in the
  // usages, so 39 is 0x30, and on the keypad 98 is 0xFFB0. Usages with no keysym give nullopt.
  const std::vector<std::pair<std::uint16_t, std::optional<std::uint32_t>>> casos = {
      {4, 0x61},         {29, 0x7A},          {30, 0x31},
      {38, 0x39},        {39, 0x30},          {40, 0xFF0D},
      {58, 0xFFBE},      {69, 0xFFC9},        {104, 0xFFCA},
      {115, 0xFFD5},     {89, 0xFFB1},        {97, 0xFFB9},
      {98, 0xFFB0},      {76, 0xFFFF},        {50, 0x5C},
      {100, 0x3C},       {231, 0xFFEC},       {102, std::nullopt},
      {0, std::nullopt}, {232, std::nullopt}, {0xFFFF, std::nullopt},
  };
  for (const auto& [uso, esperado] : casos) EXPECT_EQ(keysym(uso), esperado) << uso;
}

TEST(TeclasVNC, DeCaracteresYModificadores) {
  using namespace zv::TeclasVNC;
  // Printable Latin-1 maps to itself, and other characters to 0x01000000 plus the code point; 0x9F
  // and 0xA0 sit on either side of that border. Backspace, tab and the two line ends have key
  // codes of their own, with 10 and 13 both giving Return, while 27 and 127 follow the general
  // rule.
  const std::vector<std::pair<char32_t, std::uint32_t>> casos = {
      {U'A', 0x41}, {U'~', 0x7E},       {8, 0xFF08},        {9, 0xFF09},        {10, 0xFF0D},
      {13, 0xFF0D}, {27, 0x0100001B},   {127, 0x0100007F},  {0x9F, 0x0100009F}, {0xA0, 0xA0},
      {U'é', 0xE9}, {U'€', 0x010020AC}, {U'😀', 0x0101F600},
  };
  // The char32_t type selects the character overload, not the usage one. The cast is needed
  // because a narrow stream does not accept a char32_t.
  for (const auto& [c, esperado] : casos) EXPECT_EQ(keysym(c), esperado) << static_cast<std::uint32_t>(c);

  using zv::Modificadores;
  EXPECT_EQ(keysyms(Modificadores{Modificadores::mayusculas, Modificadores::comando}),
            (std::set<std::uint32_t>{0xFFE1, 0xFFEB}));
  EXPECT_EQ(keysyms(Modificadores{Modificadores::control, Modificadores::opcion}),
            (std::set<std::uint32_t>{0xFFE3, 0xFFE9}));
  EXPECT_TRUE(keysyms(Modificadores{}).empty());
  // The modifiers are usages 224 to 231, tested at both ends and just outside them.
  for (const auto& [uso, es] :
       std::vector<std::pair<std::uint16_t, bool>>{{223, false}, {224, true}, {227, true}, {231, true}, {232, false}}) {
    EXPECT_EQ(esModificador(uso), es) << uso;
  }
}

}  // namespace
