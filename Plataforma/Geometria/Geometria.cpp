/*
 * Formats doubles as the shortest decimal text that reads back equal, and joins four of them into
 * a rectangle's debug form.
 */
#include "Plataforma/Geometria/Geometria.h"

#include <charconv>
#include <cmath>

namespace zv::plataforma {

std::string textoDecimal(double valor) {
  if (std::isnan(valor)) return "nan";
  if (std::isinf(valor)) return valor > 0 ? "inf" : "-inf";
  char bufer[64];
  const auto r = std::to_chars(bufer, bufer + sizeof bufer, valor);
  std::string s(bufer, r.ptr);
  // Plain notation for whole numbers that to_chars writes with an exponent.
  if (s.find('e') != std::string::npos && std::abs(valor) < 1e16 && valor == std::trunc(valor)) {
    // 100000 first comes out as "1e+05"; fixed notation gives "100000", and the step below makes
    // it "100000.0".
    const auto p = std::to_chars(bufer, bufer + sizeof bufer, valor, std::chars_format::fixed);
    s.assign(bufer, p.ptr);
  }
  // A text that still has an exponent, such as "1e+20", gets no ".0".
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string Rectangulo::texto() const {
  return "(" + textoDecimal(x) + ", " + textoDecimal(y) + ", " + textoDecimal(ancho) + ", " + textoDecimal(alto) + ")";
}

}  // namespace zv::plataforma
