/*
 * Converts a key event to and from its four bytes; the braced initialiser in leer evaluates its
 * reads left to right, so they follow the order of the writes.
 */
#include "Nucleo/Protocolo/EventoDeTecla.h"

#include "Nucleo/Protocolo/EscrituraDeMensaje.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {

void EventoDeTecla::escribir(Bytes& en) const {
  escribirU16(codigoHID, en);
  escribirBool(presionada, en);
  escribirU8(modificadores.rawValue, en);
}

std::expected<EventoDeTecla, ErrorDeProtocolo> EventoDeTecla::leer(LectorDeMensaje& de) {
  EventoDeTecla e{.codigoHID = de.u16(), .presionada = de.booleano(), .modificadores = Modificadores(de.u8())};
  return de.resultado(std::move(e));
}

}  // namespace zv
