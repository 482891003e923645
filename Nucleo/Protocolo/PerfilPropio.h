#pragma once
// A keyboard profile the user defined: an id, a name and its settings.
// Viewer side only. Plain value, any thread.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "Nucleo/Protocolo/AjustesDePerfil.h"
#include "Nucleo/Protocolo/ErrorDeJson.h"
#include "Plataforma/Fundacion/Uuid.h"

namespace zv {

struct PerfilPropio {
  plataforma::Uuid id;
  std::string nombre;
  AjustesDePerfil ajustes;

  // With a fresh random id.
  PerfilPropio(std::string nombre, AjustesDePerfil ajustes);
  PerfilPropio(plataforma::Uuid id, std::string nombre, AjustesDePerfil ajustes)
      : id(id), nombre(std::move(nombre)), ajustes(std::move(ajustes)) {}

  // {"id", "nombre", "ajustes"}; all required. A name that is not valid
  // UTF-8 is written with U+FFFD in place of the bad bytes (see
  // BibliotecaDePerfiles::codificar).
  nlohmann::ordered_json json() const;
  static std::expected<PerfilPropio, ErrorDeJson> desdeJson(const nlohmann::ordered_json& j);

  bool operator==(const PerfilPropio&) const = default;
};

}  // namespace zv

template <>
struct std::hash<zv::PerfilPropio> {
  std::size_t operator()(const zv::PerfilPropio& p) const noexcept;
};
