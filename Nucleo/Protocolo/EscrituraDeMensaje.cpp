/*
 * Writes the text fields of a message. Each writer first passes its text through one repair step,
 * then appends the bytes, with a byte count in front for the two counted forms.
 */
#include "Nucleo/Protocolo/EscrituraDeMensaje.h"

#include <string>

#include "Nucleo/Protocolo/TextoUnicode.h"

namespace zv {
namespace {

constexpr std::size_t largoMaximoDeTexto = 255;

// Calls `escribir` with the text, or with its repaired copy when it is not
// valid UTF-8.
template <class F>
void conTextoValido(std::string_view texto, F&& escribir) {
  if (esUtf8Valido(texto)) {
    escribir(texto);
    return;
  }
  const std::string reparado = utf8Saneado(texto);
  escribir(std::string_view(reparado));
}

void anexar(std::string_view texto, Bytes& en) { en.insert(en.end(), texto.begin(), texto.end()); }

}  // namespace

void escribirTextoAlFinal(std::string_view texto, Bytes& en) {
  conTextoValido(texto, [&](std::string_view t) { anexar(t, en); });
}

void escribirTexto8(std::string_view texto, Bytes& en) {
  conTextoValido(texto, [&](std::string_view t) {
    // Measured after the repair, because U+FFFD takes three bytes and can lengthen the text. With
    // 254 ASCII bytes and then a two-byte letter, the letter is left out and the count is 254.
    const auto largo = largoPorCaracteres(t, largoMaximoDeTexto);
    escribirU8(static_cast<std::uint8_t>(largo), en);
    anexar(t.substr(0, largo), en);
  });
}

void escribirTexto16(std::string_view texto, Bytes& en) {
  conTextoValido(texto, [&](std::string_view t) {
    const auto largo = largoPorCaracteres(t, largoMaximoDeTexto);
    escribirU16(static_cast<std::uint16_t>(largo), en);
    anexar(t.substr(0, largo), en);
  });
}

}  // namespace zv
