// Any bytes as a control message: decoding gives a message or an error, and
// a decoded message encodes to bytes that decode and encode back the same.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "Nucleo/Protocolo/Mensaje.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const auto mensaje = zv::Mensaje::decodificando(std::span(datos, largo));
  if (!mensaje) return 0;
  const zv::Bytes primera = mensaje->codificado();
  const auto otra = zv::Mensaje::decodificando(primera);
  if (!otra) std::abort();  // what we write must read back
  // Compared as bytes: a NaN float makes the messages themselves unequal.
  if (otra->codificado() != primera) std::abort();
  return 0;
}
