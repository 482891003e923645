/*
 * Turns pointer events into bytes and back. Writing visits the variant, and the overload for the
 * held case puts out its sub-kind byte and then its fields; reading switches on that byte and
 * takes the fields in the same order. A change to one side's field order needs the same change on
 * the other.
 */
#include "Nucleo/Protocolo/EventoDeRaton.h"

#include "Nucleo/Protocolo/EscrituraDeMensaje.h"

namespace zv {
namespace {

// Sub-kinds of the byte form. A button with a click count has one of its own
// so that senders without counts stay one byte shorter.
enum SubTipo : std::uint8_t {
  // These numbers travel in the message and differ from the order of the variant's cases, so a
  // case's index cannot stand in for them.
  mover = 0,
  boton = 1,
  rueda = 2,
  botonConClics = 3,
  desplazar = 4,
  moverEnOrden = 5,
};

struct Escritor {
  Bytes& en;
  void operator()(const EventoDeRaton::Mover& m) const {
    escribirU8(mover, en);
    escribirF32(m.x, en);
    escribirF32(m.y, en);
  }
  void operator()(const EventoDeRaton::Boton& b) const {
    // A count of 0 is not sent; the sub-kind alone tells the reader whether a count byte follows.
    // A button event takes 11 bytes without it and 12 with it.
    escribirU8(b.clics == 0 ? boton : botonConClics, en);
    escribirU8(static_cast<std::uint8_t>(b.boton), en);
    escribirBool(b.presionado, en);
    if (b.clics != 0) escribirU8(b.clics, en);
    escribirF32(b.x, en);
    escribirF32(b.y, en);
  }
  void operator()(const EventoDeRaton::Rueda& r) const {
    escribirU8(rueda, en);
    escribirF32(r.dx, en);
    escribirF32(r.dy, en);
  }
  void operator()(const EventoDeRaton::MoverEnOrden& m) const {
    escribirU8(moverEnOrden, en);
    escribirF32(m.x, en);
    escribirF32(m.y, en);
    escribirU16(m.numero, en);
  }
  void operator()(const EventoDeRaton::Desplazar& d) const {
    escribirU8(desplazar, en);
    escribirF32(d.dx, en);
    escribirF32(d.dy, en);
    escribirU8(static_cast<std::uint8_t>(d.fase), en);
    escribirU8(static_cast<std::uint8_t>(d.impulso), en);
    escribirBool(d.continuo, en);
  }
};

}  // namespace

void EventoDeRaton::escribir(Bytes& en) const { std::visit(Escritor{en}, caso); }

std::expected<EventoDeRaton, ErrorDeProtocolo> EventoDeRaton::leer(LectorDeMensaje& de) {
  const std::uint8_t subTipo = de.u8();
  switch (subTipo) {
    case mover:
      return de.resultado(EventoDeRaton(Mover{.x = de.f32(), .y = de.f32()}));
    case boton:
    case botonConClics: {
      Boton b;
      // Read in separate statements because the optional count comes before x and y in the bytes,
      // while clics is declared after them. Without a count, clics keeps its default of 0.
      b.boton = de.caso<BotonDeRaton>();
      b.presionado = de.booleano();
      if (subTipo == botonConClics) b.clics = de.u8();
      b.x = de.f32();
      b.y = de.f32();
      return de.resultado(EventoDeRaton(b));
    }
    case rueda:
      return de.resultado(EventoDeRaton(Rueda{.dx = de.f32(), .dy = de.f32()}));
    case desplazar:
      return de.resultado(EventoDeRaton(Desplazar{.dx = de.f32(),
                                                  .dy = de.f32(),
                                                  .fase = de.caso<FaseDeDesplazamiento>(),
                                                  .impulso = de.caso<FaseDeImpulso>(),
                                                  .continuo = de.booleano()}));
    case moverEnOrden:
      return de.resultado(EventoDeRaton(MoverEnOrden{.x = de.f32(), .y = de.f32(), .numero = de.u16()}));
    default:
      // The failure is recorded in the reader before resultado is called; the default event only
      // fills the argument.
      de.fallar(ErrorDeProtocolo::valorInvalido);
      return de.resultado(EventoDeRaton());
  }
}

}  // namespace zv
