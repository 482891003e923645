// Any offered file name: the stored name is always one plain component
// inside the reception folder (not empty, ".", "..", no "/" nor NUL, at most
// 255 bytes of UTF-8), the rule leaves such a name as it is, and the
// numbered forms that keep duplicates apart keep the same promises.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Nucleo/Red/NombreSeguro.h"

namespace {

void comprobar(const std::string& n) {
  if (n.empty() || n == "." || n == ".." || n.size() > zv::largoMaximoDeNombre) std::abort();
  if (n.find('/') != std::string::npos || n.find('\0') != std::string::npos) std::abort();
  if (!zv::esUtf8Valido(n)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  const std::string seguro = zv::nombreSeguro(texto);
  comprobar(seguro);
  if (zv::nombreSeguro(seguro) != seguro) std::abort();
  const unsigned n = largo > 0 ? datos[0] * 40u + 1 : 2;
  const std::string numerado = zv::nombreNumerado(seguro, n);
  comprobar(numerado);
  if (n > 1 && numerado == seguro) std::abort();
  return 0;
}
