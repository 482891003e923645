#pragma once
// A key going down or up at the viewer, as a USB HID keyboard usage.

#include <cstdint>
#include <expected>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"
#include "Nucleo/Protocolo/Modificadores.h"

namespace zv {

class LectorDeMensaje;

struct EventoDeTecla {
  std::uint16_t codigoHID = 0;
  bool presionada = false;  // down when true
  Modificadores modificadores;

  // Four bytes: code u16, down Bool, modifier byte. Any values are accepted.
  void escribir(Bytes& en) const;
  static std::expected<EventoDeTecla, ErrorDeProtocolo> leer(LectorDeMensaje& de);

  bool operator==(const EventoDeTecla&) const = default;
};

}  // namespace zv
