/*
 * Creates, stores and hashes a user's keyboard profile. The constructor without an id draws a
 * random one, while desdeJson passes on the stored id, so a profile keeps its identity through
 * saving and loading.
 */
#include "Nucleo/Protocolo/PerfilPropio.h"

#include "Nucleo/Protocolo/CamposDeJson.h"
#include "Nucleo/Protocolo/MezclaDeHash.h"

namespace zv {

PerfilPropio::PerfilPropio(std::string nombre, AjustesDePerfil ajustes)
    : id(plataforma::Uuid::aleatorio()), nombre(std::move(nombre)), ajustes(std::move(ajustes)) {}

nlohmann::ordered_json PerfilPropio::json() const {
  nlohmann::ordered_json j;
  j["id"] = id.texto();
  j["nombre"] = nombre;
  j["ajustes"] = ajustes.json();
  return j;
}

std::expected<PerfilPropio, ErrorDeJson> PerfilPropio::desdeJson(const nlohmann::ordered_json& j) {
  using namespace camposDeJson;
  // Reading stops at the first failure, so the error returned is the earliest in the order object,
  // id, nombre, ajustes.
  if (auto o = esObjeto(j); !o) return std::unexpected(o.error());
  auto id = requerido(j, "id", leerUuid);
  if (!id) return std::unexpected(id.error());
  auto nombre = requerido(j, "nombre", leerTexto);
  if (!nombre) return std::unexpected(nombre.error());
  auto ajustes = requerido(j, "ajustes", [](const Json& v, auto) { return AjustesDePerfil::desdeJson(v); });
  if (!ajustes) return std::unexpected(ajustes.error());
  return PerfilPropio(*id, std::move(*nombre), std::move(*ajustes));
}

}  // namespace zv

// Covers the same three fields that equality compares; a field added to one must suit the other,
// as equal profiles must hash alike.
std::size_t std::hash<zv::PerfilPropio>::operator()(const zv::PerfilPropio& p) const noexcept {
  std::size_t h = 0;
  zv::mezclarHash(h, p.id);
  zv::mezclarHash(h, p.nombre);
  zv::mezclarHash(h, p.ajustes);
  return h;
}
