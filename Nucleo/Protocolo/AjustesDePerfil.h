#pragma once
// The settings of one keyboard profile: its shortcut base, its key and click
// conversions, and how modifier presses are held back. Viewer side only.
// Plain value, any thread.

#include <array>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "Nucleo/Protocolo/ConversionDeClic.h"
#include "Nucleo/Protocolo/ConversionDeTeclas.h"
#include "Nucleo/Protocolo/ErrorDeJson.h"

namespace zv {

class FiltroDeTeclas;

// The shortcut base: standard, or everything to the other Mac. What the
// viewer does with it is the viewer application's business.
enum class BaseDeAtajos { estandar, todoALaOtraMac };
// "estandar", "todoALaOtraMac".
std::string_view textoDe(BaseDeAtajos b);
std::optional<BaseDeAtajos> baseDeAtajosDesde(std::string_view texto);

struct AjustesDePerfil {
  // The JSON keys, named after the fields.
  enum class Clave { base, conversionesActivas, conversiones, clics, atajosDeLaApp, esperarModificadores };
  static constexpr std::array<Clave, 6> claves = {Clave::base,          Clave::conversionesActivas,
                                                  Clave::conversiones,  Clave::clics,
                                                  Clave::atajosDeLaApp, Clave::esperarModificadores};
  static std::string_view texto(Clave c);

  BaseDeAtajos base = BaseDeAtajos::estandar;
  bool conversionesActivas = true;
  std::vector<ConversionDeTeclas> conversiones;  // in the user's order
  std::vector<ConversionDeClic> clics;
  bool atajosDeLaApp = true;  // read only by the viewer application
  bool esperarModificadores = false;

  // The key conversions in force: none while they are switched off.
  std::vector<ConversionDeTeclas> conversionesVigentes() const;
  // The key filter of these settings; the click conversions apply whether
  // or not the key conversions are on.
  FiltroDeTeclas filtro() const;

  // Every key is written, in field order. On reading, a missing key or a
  // null takes the field's default; a wrong type, an unknown base or a bad
  // conversion fails the whole record.
  nlohmann::ordered_json json() const;
  static std::expected<AjustesDePerfil, ErrorDeJson> desdeJson(const nlohmann::ordered_json& j);

  bool operator==(const AjustesDePerfil&) const = default;
};

}  // namespace zv

template <>
struct std::hash<zv::AjustesDePerfil> {
  std::size_t operator()(const zv::AjustesDePerfil& a) const noexcept;
};
