/*
 * Converts a key and its modifiers to a JSON object and back; reading returns the first error it
 * meets.
 */
#include "Nucleo/Protocolo/CombinacionDeTeclas.h"

#include "Nucleo/Protocolo/CamposDeJson.h"

namespace zv {

nlohmann::ordered_json CombinacionDeTeclas::json() const {
  nlohmann::ordered_json j;
  j["codigoHID"] = codigoHID;
  j["modificadores"] = modificadores.rawValue;
  return j;
}

std::expected<CombinacionDeTeclas, ErrorDeJson> CombinacionDeTeclas::desdeJson(const nlohmann::ordered_json& j) {
  using namespace camposDeJson;
  if (auto o = esObjeto(j); !o) return std::unexpected(o.error());
  // The range makes the later cast to 16 bits exact: 65535 passes, 65536 is refused as
  // datosCorruptos.
  auto codigo = requerido(j, "codigoHID", [](const Json& v, auto c) { return leerEntero(v, c, 0, 65535); });
  if (!codigo) return std::unexpected(codigo.error());
  // Only the low four bits are kept, so a stored 255 reads as 15.
  auto mods = requerido(j, "modificadores", leerModificadores);
  if (!mods) return std::unexpected(mods.error());
  return CombinacionDeTeclas{static_cast<std::uint16_t>(*codigo), *mods};
}

}  // namespace zv
