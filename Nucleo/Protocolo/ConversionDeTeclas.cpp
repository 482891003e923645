/*
 * Creates key conversions with a random id and turns them into JSON objects and back. Reading
 * checks the object first, then takes the members one at a time and returns the first error it
 * meets, so a half-read conversion never gets out.
 */
#include "Nucleo/Protocolo/ConversionDeTeclas.h"

#include "Nucleo/Protocolo/CamposDeJson.h"
#include "Nucleo/Protocolo/MezclaDeHash.h"

namespace zv {

ConversionDeTeclas::ConversionDeTeclas(CombinacionDeTeclas de, CombinacionDeTeclas a)
    : id(plataforma::Uuid::aleatorio()), de(de), a(a) {}

nlohmann::ordered_json ConversionDeTeclas::json() const {
  nlohmann::ordered_json j;
  j["id"] = id.texto();
  j["de"] = de.json();
  j["a"] = a.json();
  return j;
}

std::expected<ConversionDeTeclas, ErrorDeJson> ConversionDeTeclas::desdeJson(const nlohmann::ordered_json& j) {
  using namespace camposDeJson;
  if (auto o = esObjeto(j); !o) return std::unexpected(o.error());
  auto id = requerido(j, "id", leerUuid);
  if (!id) return std::unexpected(id.error());
  auto de = requerido(j, "de", [](const Json& v, auto) { return CombinacionDeTeclas::desdeJson(v); });
  if (!de) return std::unexpected(de.error());
  auto a = requerido(j, "a", [](const Json& v, auto) { return CombinacionDeTeclas::desdeJson(v); });
  if (!a) return std::unexpected(a.error());
  // Goes through the constructor that takes an id, so a conversion read back keeps the identity it
  // was saved with.
  return ConversionDeTeclas(*id, *de, *a);
}

}  // namespace zv

std::size_t std::hash<zv::ConversionDeTeclas>::operator()(const zv::ConversionDeTeclas& c) const noexcept {
  std::size_t h = 0;
  // Equal conversions must hash alike, so only fields that equality compares may be mixed in.
  zv::mezclarHash(h, c.id);
  zv::mezclarHash(h, c.de);
  zv::mezclarHash(h, c.a);
  return h;
}
