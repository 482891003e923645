#pragma once
// One file of a file offer: its name (no folders) and size in bytes.

#include <cstdint>
#include <expected>
#include <string>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"

namespace zv {

class LectorDeMensaje;

struct ArchivoOfrecido {
  std::string nombre;
  std::uint64_t tamano = 0;

  // tamano u64, then the name with a u16 byte count. A name is cut to at
  // most 65535 bytes between two scalar values, so it stays valid UTF-8.
  void escribir(Bytes& en) const;
  static std::expected<ArchivoOfrecido, ErrorDeProtocolo> leer(LectorDeMensaje& de);

  bool operator==(const ArchivoOfrecido&) const = default;
};

}  // namespace zv
