#include "Nucleo/Protocolo/TextoDeNumeros.h"

#include <charconv>

namespace zv {

std::string textoDeDoble(double x) {
  char b[64];
  auto [fin, _] = std::to_chars(b, b + sizeof b, x);
  std::string s(b, fin);
  // A whole number prints without a point; the log shows it with ".0".
  if (s.find_first_of(".ein") == std::string::npos) s += ".0";
  return s;
}

}  // namespace zv
