/*
 * Writes an application's two texts to a message and reads them back, identifier first; the braced
 * initialiser guarantees that order when reading.
 */
#include "Nucleo/Protocolo/AppDeLaMac.h"

#include "Nucleo/Protocolo/EscrituraDeMensaje.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {

void AppDeLaMac::escribir(Bytes& en) const {
  escribirTexto16(identificador, en);
  escribirTexto16(nombre, en);
}

std::expected<AppDeLaMac, ErrorDeProtocolo> AppDeLaMac::leer(LectorDeMensaje& de) {
  AppDeLaMac app{.identificador = de.texto16(), .nombre = de.texto16()};
  return de.resultado(std::move(app));
}

}  // namespace zv
