/*
 * Writes a file's size and name to a message and reads them back, size first although the struct
 * declares the name first.
 */
#include "Nucleo/Protocolo/ArchivoOfrecido.h"

#include "Nucleo/Protocolo/EscrituraDeMensaje.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"
#include "Nucleo/Protocolo/TextoUnicode.h"

namespace zv {

void ArchivoOfrecido::escribir(Bytes& en) const {
  escribirU64(tamano, en);
  // Repaired before it is cut, as every text the encoder writes.
  const std::string valido = utf8Saneado(nombre);
  // Measured before the count is written, so the count fits a u16 and matches the bytes that
  // follow.
  const std::size_t largo = largoPorEscalares(valido, 65535);
  escribirU16(static_cast<std::uint16_t>(largo), en);
  escribirTextoAlFinal(std::string_view(valido).substr(0, largo), en);
}

std::expected<ArchivoOfrecido, ErrorDeProtocolo> ArchivoOfrecido::leer(LectorDeMensaje& de) {
  ArchivoOfrecido a;
  a.tamano = de.u64();
  a.nombre = de.texto16();
  return de.resultado(std::move(a));
}

}  // namespace zv
