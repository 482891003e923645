#pragma once
// Strict readers of one member of a parsed JSON object, shared by the
// records that nest objects and lists (the keyboard profiles). Each names
// the key in its error. Integers are JSON integers only: 4.0 is refused.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "Nucleo/Protocolo/ErrorDeJson.h"
#include "Nucleo/Protocolo/Modificadores.h"
#include "Plataforma/Fundacion/Uuid.h"

namespace zv::camposDeJson {

using Json = nlohmann::ordered_json;

inline std::unexpected<ErrorDeJson> fallo(ErrorDeJson::Tipo tipo, std::string_view clave) {
  return std::unexpected(ErrorDeJson{tipo, std::string(clave)});
}

// The object itself, or tipoIncorrecto for any other JSON value.
inline std::expected<void, ErrorDeJson> esObjeto(const Json& j) {
  if (!j.is_object()) return fallo(ErrorDeJson::Tipo::tipoIncorrecto, "");
  return {};
}

// The member, or null when the key is missing.
inline const Json* miembro(const Json& objeto, std::string_view clave) {
  auto it = objeto.find(clave);
  return it == objeto.end() ? nullptr : &*it;
}

inline std::expected<std::int64_t, ErrorDeJson> leerEntero(const Json& valor, std::string_view clave,
                                                           std::int64_t minimo, std::int64_t maximo) {
  if (!valor.is_number_integer()) return fallo(ErrorDeJson::Tipo::tipoIncorrecto, clave);
  if (valor.is_number_unsigned()) {
    const auto v = valor.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(maximo)) return fallo(ErrorDeJson::Tipo::datosCorruptos, clave);
    return static_cast<std::int64_t>(v);
  }
  const auto v = valor.get<std::int64_t>();
  if (v < minimo || v > maximo) return fallo(ErrorDeJson::Tipo::datosCorruptos, clave);
  return v;
}

inline std::expected<std::string, ErrorDeJson> leerTexto(const Json& valor, std::string_view clave) {
  if (!valor.is_string()) return fallo(ErrorDeJson::Tipo::tipoIncorrecto, clave);
  return valor.get<std::string>();
}

inline std::expected<bool, ErrorDeJson> leerBooleano(const Json& valor, std::string_view clave) {
  if (!valor.is_boolean()) return fallo(ErrorDeJson::Tipo::tipoIncorrecto, clave);
  return valor.get<bool>();
}

inline std::expected<plataforma::Uuid, ErrorDeJson> leerUuid(const Json& valor, std::string_view clave) {
  auto t = leerTexto(valor, clave);
  if (!t) return std::unexpected(t.error());
  auto u = plataforma::Uuid::desdeTexto(*t);
  if (!u) return fallo(ErrorDeJson::Tipo::datosCorruptos, clave);
  return *u;
}

// A modifier byte: 0 to 255, of which only the four named bits are kept.
inline std::expected<Modificadores, ErrorDeJson> leerModificadores(const Json& valor, std::string_view clave) {
  auto v = leerEntero(valor, clave, 0, 255);
  if (!v) return std::unexpected(v.error());
  return Modificadores(static_cast<std::uint8_t>(*v & 0x0F));
}

// The member read by `leer(valor, clave)`, or claveAusente when it is
// missing.
template <class F>
auto requerido(const Json& objeto, std::string_view clave, F leer) -> decltype(leer(objeto, clave)) {
  const Json* m = miembro(objeto, clave);
  if (!m) return fallo(ErrorDeJson::Tipo::claveAusente, clave);
  return leer(*m, clave);
}

}  // namespace zv::camposDeJson
