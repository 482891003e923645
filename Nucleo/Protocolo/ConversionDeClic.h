#pragma once
// One click conversion of a keyboard profile: a click made with an exact
// modifier set becomes a click of another button. Identified by its id.
// Viewer side only. Plain value, any thread.

#include <array>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "Nucleo/Protocolo/ErrorDeJson.h"
#include "Nucleo/Protocolo/Modificadores.h"
#include "Plataforma/Fundacion/Uuid.h"

namespace zv {

struct ConversionDeClic {
  enum class Destino { derecho, central };
  static constexpr std::array<Destino, 2> destinos = {Destino::derecho, Destino::central};
  // "derecho", "central".
  static std::string_view texto(Destino d);
  static std::optional<Destino> destinoDesde(std::string_view texto);

  plataforma::Uuid id;
  Modificadores modificadores;  // held during the click, exactly
  Destino destino = Destino::derecho;

  // With a fresh random id.
  ConversionDeClic(Modificadores modificadores, Destino destino);
  ConversionDeClic(plataforma::Uuid id, Modificadores modificadores, Destino destino)
      : id(id), modificadores(modificadores), destino(destino) {}

  // {"id", "modificadores", "destino"}; all required.
  nlohmann::ordered_json json() const;
  static std::expected<ConversionDeClic, ErrorDeJson> desdeJson(const nlohmann::ordered_json& j);

  bool operator==(const ConversionDeClic&) const = default;
};

}  // namespace zv

template <>
struct std::hash<zv::ConversionDeClic> {
  std::size_t operator()(const zv::ConversionDeClic& c) const noexcept;
};
