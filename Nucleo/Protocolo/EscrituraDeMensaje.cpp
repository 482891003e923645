#include "Nucleo/Protocolo/EscrituraDeMensaje.h"

#include "Nucleo/Protocolo/TextoUnicode.h"

namespace zv {
namespace {

constexpr std::size_t largoMaximoDeTexto = 255;

}  // namespace

void escribirTexto8(std::string_view texto, Bytes& en) {
  const auto largo = largoPorCaracteres(texto, largoMaximoDeTexto);
  escribirU8(static_cast<std::uint8_t>(largo), en);
  escribirTextoAlFinal(texto.substr(0, largo), en);
}

void escribirTexto16(std::string_view texto, Bytes& en) {
  const auto largo = largoPorCaracteres(texto, largoMaximoDeTexto);
  escribirU16(static_cast<std::uint16_t>(largo), en);
  escribirTextoAlFinal(texto.substr(0, largo), en);
}

}  // namespace zv
