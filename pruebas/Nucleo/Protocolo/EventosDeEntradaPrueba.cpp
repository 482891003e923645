/*
 * Pins down the byte form of mouse and key events, and the small value types inside them, by
 * comparing encodings with bytes written out by hand. Mouse events go through two helpers, one
 * that encodes into a fresh buffer and one that decodes from a fresh reader, so the cases share no
 * state and can run in any order. Reads yield either an event or a protocol error, and the tests
 * fix which error a malformed input gives. The last tests cover the ordering of numbered moves,
 * the raw values of the enumerations and the modifier set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BytesDePrueba.h"
#include "Nucleo/Protocolo/EventoDeRaton.h"
#include "Nucleo/Protocolo/EventoDeTecla.h"
#include "Nucleo/Protocolo/TeclaHID.h"

using namespace zv;
using namespace zv::pruebas;

namespace {

std::expected<EventoDeRaton, ErrorDeProtocolo> leerRaton(const Bytes& bytes) {
  LectorDeMensaje l(bytes);
  return EventoDeRaton::leer(l);
}

// The buffer starts empty, so the result holds this event's bytes alone and its size can be
// compared directly.
Bytes escrito(const EventoDeRaton& e) {
  Bytes en;
  e.escribir(en);
  return en;
}

TEST(EventosDeEntradaPrueba, ElBotonEligeSuSubtipoPorLosClics) {
  const EventoDeRaton sinClics = EventoDeRaton::Boton{BotonDeRaton::izquierdo, true, 0.5f, 0.25f, 0};
  const EventoDeRaton dobleClic = EventoDeRaton::Boton{BotonDeRaton::izquierdo, true, 0.5f, 0.25f, 2};
  // Zero clicks gives subtype 1: three single bytes and two four-byte floats, 11 in all. Two
  // clicks gives subtype 3, with the count placed before the floats, hence 12.
  EXPECT_EQ(escrito(sinClics), b({1, 0, 1}) + f32(0.5f) + f32(0.25f));
  EXPECT_EQ(escrito(dobleClic), b({3, 0, 1, 2}) + f32(0.5f) + f32(0.25f));
  EXPECT_EQ(escrito(sinClics).size(), 11u);
  EXPECT_EQ(escrito(dobleClic).size(), 12u);
  EXPECT_EQ(leerRaton(escrito(sinClics)), sinClics);
  EXPECT_EQ(leerRaton(escrito(dobleClic)), dobleClic);
}

TEST(EventosDeEntradaPrueba, LecturasQueFallan) {
  using E = ErrorDeProtocolo;
  // A bad value wins over missing bytes: after subtype 4 and its floats, a lone 6 is already an
  // invalid phase, while 0, 3 are valid phases and only the final flag is missing.
  const std::pair<Bytes, E> casos[] = {
      {b({}), E::incompleto},
      {b({6}), E::valorInvalido},
      {b({255}) + ceros(20), E::valorInvalido},
      {b({1, 5}), E::valorInvalido},  // the button is checked before the missing floats
      {b({3, 5, 1, 1}), E::valorInvalido},
      {b({4}) + f32(0) + f32(0) + b({6, 0, 0}), E::valorInvalido},
      {b({4}) + f32(0) + f32(0) + b({0, 4, 0}), E::valorInvalido},
      {b({4}) + f32(0) + f32(0) + b({6}), E::valorInvalido},
      {b({4}) + f32(0) + f32(0) + b({0, 3}), E::incompleto},
      {b({0}) + f32(0) + b({0, 0, 0}), E::incompleto},
      {b({1, 0, 1}) + f32(0) + b({0}), E::incompleto},
      {b({3, 0, 1}), E::incompleto},
      {b({5}) + f32(0) + f32(0) + b({0}), E::incompleto},
  };
  for (const auto& [bytes, error] : casos) {
    const auto leido = leerRaton(bytes);
    // Must stop here on success, since error() may only be called when the result holds no event.
    ASSERT_FALSE(leido) << hex(bytes);
    EXPECT_EQ(leido.error(), error) << hex(bytes);
  }
}

TEST(EventosDeEntradaPrueba, SoloElByteUnoEsVerdadero) {
  // The third byte is the pressed flag; a 2 there is neither an error nor true.
  const auto boton = leerRaton(b({1, 1, 2}) + f32(0) + f32(0));
  ASSERT_TRUE(boton);
  EXPECT_FALSE(boton->como<EventoDeRaton::Boton>()->presionado);
  const auto desplazar = leerRaton(b({4}) + f32(0) + f32(0) + b({1, 1, 2}));
  ASSERT_TRUE(desplazar);
  EXPECT_FALSE(desplazar->como<EventoDeRaton::Desplazar>()->continuo);
}

TEST(EventosDeEntradaPrueba, CualquierFlotantePasaTalCual) {
  // Includes a NaN with payload bits, and negative zero, whose lost sign == would not notice
  // because -0 equals 0.
  const float raros[] = {-0.5f,
                         7.0f,
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::bit_cast<float>(0x7FC0BEEFu),
                         -0.0f};
  for (float v : raros) {
    for (const EventoDeRaton& e :
         {EventoDeRaton(EventoDeRaton::Mover{v, v}), EventoDeRaton(EventoDeRaton::Rueda{v, 1}),
          EventoDeRaton(EventoDeRaton::MoverEnOrden{1, v, 3}),
          EventoDeRaton(EventoDeRaton::Desplazar{v, v, FaseDeDesplazamiento::sigue, FaseDeImpulso::empieza, true})}) {
      const Bytes bytes = escrito(e);
      const auto leido = leerRaton(bytes);
      ASSERT_TRUE(leido);
      EXPECT_EQ(escrito(*leido), bytes);  // bit for bit, NaN included
      if (!std::isnan(v)) {
        EXPECT_EQ(*leido, e);
      }
    }
  }
  // An event holding NaN equals no event, itself included.
  const EventoDeRaton conNaN = EventoDeRaton::Mover{std::nanf(""), 0};
  EXPECT_FALSE(conNaN == conNaN);
}

TEST(EventosDeEntradaPrueba, LaTeclaGuardaTodosLosBits) {
  // The key code is two bytes, high one first: 0x01 × 256 + 0x2C = 300.
  const Bytes bytes = b({0x01, 0x2C, 1, 0xFF});
  LectorDeMensaje l(bytes);
  const auto tecla = EventoDeTecla::leer(l);
  ASSERT_TRUE(tecla);
  EXPECT_EQ(*tecla, (EventoDeTecla{300, true, Modificadores(0xFF)}));
  Bytes en;
  tecla->escribir(en);
  EXPECT_EQ(en, bytes);

  const Bytes presionadaDos = b({0, TeclaHID::retorno, 2, 0});
  LectorDeMensaje l2(presionadaDos);
  EXPECT_FALSE(EventoDeTecla::leer(l2)->presionada);
}

TEST(EventosDeEntradaPrueba, OrdenDeLosMovimientosNumerados) {
  // Numbers wrap at 65536, so 0 is one step ahead of 65535. A lead of 1 to 32767 counts as newer.
  EXPECT_TRUE(EventoDeRaton::esMasNuevo(0, 65535));
  EXPECT_FALSE(EventoDeRaton::esMasNuevo(65535, 0));
  EXPECT_TRUE(EventoDeRaton::esMasNuevo(11, 10));
  EXPECT_FALSE(EventoDeRaton::esMasNuevo(10, 10));
  EXPECT_TRUE(EventoDeRaton::esMasNuevo(32767, 0));
  EXPECT_FALSE(EventoDeRaton::esMasNuevo(32768, 0));  // half a turn ahead counts as behind
}

TEST(EventosDeEntradaPrueba, LosCasosDeLasEnumeraciones) {
  // Pairs a raw value that has a case with the next one, which has none; those same 5, 6 and 4
  // make the reads above fail as invalid.
  EXPECT_EQ(desdeValorCrudo<BotonDeRaton>(4), BotonDeRaton::adelante);
  EXPECT_EQ(desdeValorCrudo<BotonDeRaton>(5), std::nullopt);
  EXPECT_EQ(desdeValorCrudo<FaseDeDesplazamiento>(5), FaseDeDesplazamiento::puedeEmpezar);
  EXPECT_EQ(desdeValorCrudo<FaseDeDesplazamiento>(6), std::nullopt);
  EXPECT_EQ(desdeValorCrudo<FaseDeImpulso>(3), FaseDeImpulso::termina);
  EXPECT_EQ(desdeValorCrudo<FaseDeImpulso>(4), std::nullopt);
}

TEST(EventosDeEntradaPrueba, OperacionesDeConjuntoDeModificadores) {
  using Mod = Modificadores;
  const Mod mayusCmd{Mod::mayusculas, Mod::comando};
  // Shift is 1 and command is 8; option adds 4, giving 13 below.
  EXPECT_EQ(mayusCmd.rawValue, 9);
  EXPECT_TRUE(Mod{}.vacio());
  EXPECT_EQ((mayusCmd | Mod::opcion).rawValue, 13);
  EXPECT_EQ((mayusCmd & Mod{Mod::comando, Mod::control}), Mod::comando);
  // Command is in both sets and cancels out, leaving shift and control.
  EXPECT_EQ((mayusCmd ^ Mod{Mod::comando, Mod::control}), (Mod{Mod::mayusculas, Mod::control}));
  EXPECT_TRUE(mayusCmd.contiene(Mod::comando));
  // Containing a set takes every one of its bits; command alone is not enough when option is
  // absent.
  EXPECT_FALSE(mayusCmd.contiene(Mod{Mod::comando, Mod::opcion}));
  EXPECT_TRUE(Mod::comando.esSubconjunto(mayusCmd));
  EXPECT_FALSE(mayusCmd.esSubconjunto(Mod::comando));
  EXPECT_TRUE(mayusCmd.esDisjunto(Mod{Mod::control, Mod::opcion}));
  Mod m = mayusCmd;
  m.quitar(Mod::mayusculas);
  m.insertar(Mod(0x80));  // unnamed bits stay
  // 9 without shift is 8, and 0x80 joins it.
  EXPECT_EQ(m.rawValue, 0x88);
}

}  // namespace
