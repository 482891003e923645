/*
 * Converts a click conversion to JSON and back, and hashes it. Building one from modifiers and a
 * target draws a random id, while reading passes on the stored id. Reading takes the members in
 * the order they are written and returns the first error.
 */
#include "Nucleo/Protocolo/ConversionDeClic.h"

#include "Nucleo/Protocolo/CamposDeJson.h"
#include "Nucleo/Protocolo/MezclaDeHash.h"

namespace zv {

std::string_view ConversionDeClic::texto(Destino d) { return d == Destino::derecho ? "derecho" : "central"; }

std::optional<ConversionDeClic::Destino> ConversionDeClic::destinoDesde(std::string_view t) {
  // Searches by the names texto gives, so a target added to destinos also needs its own name
  // there; with a shared one, the earlier target would be found.
  for (auto d : destinos)
    if (texto(d) == t) return d;
  return std::nullopt;
}

ConversionDeClic::ConversionDeClic(Modificadores modificadores, Destino destino)
    : id(plataforma::Uuid::aleatorio()), modificadores(modificadores), destino(destino) {}

nlohmann::ordered_json ConversionDeClic::json() const {
  nlohmann::ordered_json j;
  j["id"] = id.texto();
  j["modificadores"] = modificadores.rawValue;
  j["destino"] = texto(destino);
  return j;
}

std::expected<ConversionDeClic, ErrorDeJson> ConversionDeClic::desdeJson(const nlohmann::ordered_json& j) {
  using namespace camposDeJson;
  if (auto o = esObjeto(j); !o) return std::unexpected(o.error());
  auto id = requerido(j, "id", leerUuid);
  if (!id) return std::unexpected(id.error());
  auto mods = requerido(j, "modificadores", leerModificadores);
  if (!mods) return std::unexpected(mods.error());
  auto nombre = requerido(j, "destino", leerTexto);
  if (!nombre) return std::unexpected(nombre.error());
  auto destino = destinoDesde(*nombre);
  if (!destino) return fallo(ErrorDeJson::Tipo::datosCorruptos, "destino");
  return ConversionDeClic(*id, *mods, *destino);
}

}  // namespace zv

std::size_t std::hash<zv::ConversionDeClic>::operator()(const zv::ConversionDeClic& c) const noexcept {
  std::size_t h = 0;
  // The id counts too, so two conversions with the same modifiers and target but different ids are
  // mixed from different values.
  zv::mezclarHash(h, c.id);
  zv::mezclarHash(h, c.modificadores);
  zv::mezclarHash(h, static_cast<int>(c.destino));
  return h;
}
