#pragma once
// An application on the Mac, by bundle identifier and display name.

#include <expected>
#include <string>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"

namespace zv {

class LectorDeMensaje;

struct AppDeLaMac {
  std::string identificador;
  std::string nombre;

  // Both texts as texto16.
  void escribir(Bytes& en) const;
  static std::expected<AppDeLaMac, ErrorDeProtocolo> leer(LectorDeMensaje& de);

  bool operator==(const AppDeLaMac&) const = default;
};

}  // namespace zv
