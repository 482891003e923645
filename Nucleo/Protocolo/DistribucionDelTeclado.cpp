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
  TeclaDeLaDistribucion t{.codigo = de.u16(),
                          .sinModificador = de.texto8(),
                          .conMayus = de.texto8(),
                          .conOpcion = de.texto8(),
                          .conMayusOpcion = de.texto8()};
  return de.resultado(std::move(t));
}

void DistribucionDelTeclado::escribir(Bytes& en) const {
  escribirTexto16(nombre, en);
  const std::size_t cuenta = escribirCuenta(teclas.size(), en);
  for (std::size_t i = 0; i < cuenta; ++i) teclas[i].escribir(en);
}

std::expected<DistribucionDelTeclado, ErrorDeProtocolo> DistribucionDelTeclado::leer(LectorDeMensaje& de) {
  DistribucionDelTeclado d;
  d.nombre = de.texto16();
  const std::uint8_t cuenta = de.u8();
  // Entries are added as they read, never reserved from the count: a count
  // alone must not make the reader allocate.
  for (std::uint8_t i = 0; i < cuenta && !de.fallo(); ++i) {
    if (auto tecla = TeclaDeLaDistribucion::leer(de)) d.teclas.push_back(std::move(*tecla));
  }
  return de.resultado(std::move(d));
}

}  // namespace zv
