#pragma once
// Why a JSON record could not be read.

#include <string>

namespace zv {

struct ErrorDeJson {
  enum class Tipo {
    datosCorruptos,  // not JSON, or a value outside what its field takes
    claveAusente,    // a required key is missing
    tipoIncorrecto,  // a value of the wrong JSON type
  };
  Tipo tipo = Tipo::datosCorruptos;
  std::string clave;  // the key concerned; empty for the text as a whole

  std::string descripcion() const {
    switch (tipo) {
      case Tipo::claveAusente:
        return "Falta la clave \"" + clave + "\".";
      case Tipo::tipoIncorrecto:
        return clave.empty() ? std::string("El JSON no es un objeto.")
                             : "La clave \"" + clave + "\" tiene un valor de otro tipo.";
      case Tipo::datosCorruptos:
        break;
    }
    return clave.empty() ? std::string("El texto no es JSON válido.")
                         : "La clave \"" + clave + "\" tiene un valor no válido.";
  }

  bool operator==(const ErrorDeJson&) const = default;
};

}  // namespace zv
