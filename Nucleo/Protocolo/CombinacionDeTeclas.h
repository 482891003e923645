#pragma once
// One key with an exact modifier set, as a keyboard profile names it.
// Viewer side only. Plain value, any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>

#include "Nucleo/Protocolo/ErrorDeJson.h"
#include "Nucleo/Protocolo/Modificadores.h"

namespace zv {

struct CombinacionDeTeclas {
  std::uint16_t codigoHID = 0;  // USB HID keyboard usage
  Modificadores modificadores;  // the full set

  // {"codigoHID": 0…65535, "modificadores": 0…255}; both required.
  nlohmann::ordered_json json() const;
  static std::expected<CombinacionDeTeclas, ErrorDeJson> desdeJson(const nlohmann::ordered_json& j);

  bool operator==(const CombinacionDeTeclas&) const = default;
};

}  // namespace zv

template <>
struct std::hash<zv::CombinacionDeTeclas> {
  std::size_t operator()(const zv::CombinacionDeTeclas& c) const noexcept {
    return (std::size_t{c.codigoHID} << 8) | c.modificadores.rawValue;
  }
};
