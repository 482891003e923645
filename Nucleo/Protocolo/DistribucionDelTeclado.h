#pragma once
// The Mac's keyboard layout as the viewer needs it: what each character key
// types with no modifier, shift, option, and shift with option.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"

namespace zv {

class LectorDeMensaje;

struct TeclaDeLaDistribucion {
  std::uint16_t codigo = 0;  // the Mac virtual key code
  // Empty where the key types nothing printable.
  std::string sinModificador;
  std::string conMayus;
  std::string conOpcion;
  std::string conMayusOpcion;

  // The code u16, then the four texts as texto8.
  void escribir(Bytes& en) const;
  static std::expected<TeclaDeLaDistribucion, ErrorDeProtocolo> leer(LectorDeMensaje& de);

  bool operator==(const TeclaDeLaDistribucion&) const = default;
};

struct DistribucionDelTeclado {
  std::string nombre;
  std::vector<TeclaDeLaDistribucion> teclas;

  // nombre as texto16, a count, then the first 255 keys at most.
  void escribir(Bytes& en) const;
  static std::expected<DistribucionDelTeclado, ErrorDeProtocolo> leer(LectorDeMensaje& de);

  bool operator==(const DistribucionDelTeclado&) const = default;
};

}  // namespace zv
