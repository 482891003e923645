/*
 * Encodes and decodes a keyboard layout, the name first and then the keys, each key through its
 * own escribir and leer. Both directions must walk the fields in the same order, since nothing in
 * the bytes names them.
 */
#include "Nucleo/Protocolo/DistribucionDelTeclado.h"

#include "Nucleo/Protocolo/EscrituraDeMensaje.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {

void TeclaDeLaDistribucion::escribir(Bytes& en) const {
  escribirU16(codigo, en);
  escribirTexto8(sinModificador, en);
  escribirTexto8(conMayus, en);
  escribirTexto8(conOpcion, en);
  escribirTexto8(conMayusOpcion, en);
}

std::expected<TeclaDeLaDistribucion, ErrorDeProtocolo> TeclaDeLaDistribucion::leer(LectorDeMensaje& de) {
  // Braced initializers run left to right, so these reads follow the written order. No read is
  // checked by itself: resultado gives the value or the error at the end.
  TeclaDeLaDistribucion t{.codigo = de.u16(),
                          .sinModificador = de.texto8(),
                          .conMayus = de.texto8(),
                          .conOpcion = de.texto8(),
                          .conMayusOpcion = de.texto8()};
  return de.resultado(std::move(t));
}

void DistribucionDelTeclado::escribir(Bytes& en) const {
  escribirTexto16(nombre, en);
  escribirLista(teclas, en);
}

std::expected<DistribucionDelTeclado, ErrorDeProtocolo> DistribucionDelTeclado::leer(LectorDeMensaje& de) {
  DistribucionDelTeclado d{.nombre = de.texto16(), .teclas = de.lista<TeclaDeLaDistribucion>()};
  return de.resultado(std::move(d));
}

}  // namespace zv
