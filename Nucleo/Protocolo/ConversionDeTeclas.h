#pragma once
// One key conversion of a keyboard profile: a combination typed on the
// viewer, sent to the host as another. Identified by its id. Viewer side
// only. Plain value, any thread.

#include <expected>
#include <nlohmann/json_fwd.hpp>

#include "Nucleo/Protocolo/CombinacionDeTeclas.h"
#include "Nucleo/Protocolo/ErrorDeJson.h"
#include "Plataforma/Fundacion/Uuid.h"

namespace zv {

struct ConversionDeTeclas {
  plataforma::Uuid id;
  CombinacionDeTeclas de;  // typed on the viewer
  CombinacionDeTeclas a;   // sent to the host instead

  // With a fresh random id.
  ConversionDeTeclas(CombinacionDeTeclas de, CombinacionDeTeclas a);
  ConversionDeTeclas(plataforma::Uuid id, CombinacionDeTeclas de, CombinacionDeTeclas a) : id(id), de(de), a(a) {}

  // {"id", "de", "a"}; all required.
  nlohmann::ordered_json json() const;
  static std::expected<ConversionDeTeclas, ErrorDeJson> desdeJson(const nlohmann::ordered_json& j);

  bool operator==(const ConversionDeTeclas&) const = default;
};

}  // namespace zv

template <>
struct std::hash<zv::ConversionDeTeclas> {
  std::size_t operator()(const zv::ConversionDeTeclas& c) const noexcept;
};
