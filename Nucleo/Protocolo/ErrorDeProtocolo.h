#pragma once
// The error of every decoding of the control message and its records, and
// the byte string type the encodings use.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zv {

using Bytes = std::vector<std::uint8_t>;

enum class ErrorDeProtocolo {
  incompleto,       // the bytes end before a field is complete
  tipoDesconocido,  // the first byte names no message kind
  textoInvalido,    // a text field is not valid UTF-8
  valorInvalido,    // a byte names no case of its enumeration or sub-kind
};

constexpr std::string_view descripcion(ErrorDeProtocolo error) {
  switch (error) {
    case ErrorDeProtocolo::incompleto:
      return "mensaje incompleto";
    case ErrorDeProtocolo::tipoDesconocido:
      return "tipo de mensaje desconocido";
    case ErrorDeProtocolo::textoInvalido:
      return "texto que no es UTF-8";
    case ErrorDeProtocolo::valorInvalido:
      return "valor fuera de rango";
  }
  return "error de protocolo";
}

}  // namespace zv
