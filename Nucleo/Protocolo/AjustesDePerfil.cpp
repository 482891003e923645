/*
 * Turns the settings of a profile into JSON and back, into a key filter and into a hash. Writer
 * and reader take their key names from the same switch, which keeps them in step. Reading starts
 * from a default-built value, overwrites only the fields that are present and returns the first
 * error it meets. A new field needs its place in the switch, the writer, the reader and the hash.
 */
#include "Nucleo/Protocolo/AjustesDePerfil.h"

#include "Nucleo/Protocolo/CamposDeJson.h"
#include "Nucleo/Protocolo/FiltroDeTeclas.h"
#include "Nucleo/Protocolo/MezclaDeHash.h"

namespace zv {
namespace {

using camposDeJson::Json;

// The member, or null for a missing key and for JSON null alike.
const Json* presente(const Json& objeto, AjustesDePerfil::Clave clave) {
  const Json* m = camposDeJson::miembro(objeto, AjustesDePerfil::texto(clave));
  return m && !m->is_null() ? m : nullptr;
}

// Reads a JSON array through T::desdeJson, keeping its order. The first element that fails ends
// the read with that element's own error, so a partly filled list is not returned.
template <class T>
std::expected<std::vector<T>, ErrorDeJson> lista(const Json& valor, std::string_view clave) {
  if (!valor.is_array()) return camposDeJson::fallo(ErrorDeJson::Tipo::tipoIncorrecto, clave);
  std::vector<T> salida;
  salida.reserve(valor.size());
  for (const auto& e : valor) {
    auto r = T::desdeJson(e);
    if (!r) return std::unexpected(r.error());
    salida.push_back(std::move(*r));
  }
  return salida;
}

}  // namespace

std::string_view textoDe(BaseDeAtajos b) { return b == BaseDeAtajos::estandar ? "estandar" : "todoALaOtraMac"; }

// Compares with what textoDe writes, so the spelling lives in one place; the match is exact, and
// "Estandar" gives nullopt.
std::optional<BaseDeAtajos> baseDeAtajosDesde(std::string_view texto) {
  for (auto b : {BaseDeAtajos::estandar, BaseDeAtajos::todoALaOtraMac})
    if (textoDe(b) == texto) return b;
  return std::nullopt;
}

std::string_view AjustesDePerfil::texto(Clave c) {
  switch (c) {
    case Clave::base:
      return "base";
    case Clave::conversionesActivas:
      return "conversionesActivas";
    case Clave::conversiones:
      return "conversiones";
    case Clave::clics:
      return "clics";
    case Clave::atajosDeLaApp:
      return "atajosDeLaApp";
    // Leaves the switch so that the function ends in a return on every path.
    case Clave::esperarModificadores:
      break;
  }
  return "esperarModificadores";
}

std::vector<ConversionDeTeclas> AjustesDePerfil::conversionesVigentes() const {
  return conversionesActivas ? conversiones : std::vector<ConversionDeTeclas>{};
}

FiltroDeTeclas AjustesDePerfil::filtro() const {
  return FiltroDeTeclas(conversionesVigentes(), clics, esperarModificadores);
}

nlohmann::ordered_json AjustesDePerfil::json() const {
  Json j;
  j[texto(Clave::base)] = textoDe(base);
  j[texto(Clave::conversionesActivas)] = conversionesActivas;
  // Starting from an array writes [] for an empty list, not null. The reference must be used up
  // before the next key is added: ordered_json keeps its members in a vector, and an insertion can
  // move them.
  auto& cs = j[texto(Clave::conversiones)] = Json::array();
  for (const auto& c : conversiones) cs.push_back(c.json());
  auto& ks = j[texto(Clave::clics)] = Json::array();
  for (const auto& c : clics) ks.push_back(c.json());
  j[texto(Clave::atajosDeLaApp)] = atajosDeLaApp;
  j[texto(Clave::esperarModificadores)] = esperarModificadores;
  return j;
}

std::expected<AjustesDePerfil, ErrorDeJson> AjustesDePerfil::desdeJson(const nlohmann::ordered_json& j) {
  using namespace camposDeJson;
  // Without this check a JSON array or number would have no members to find and would read as a
  // profile full of defaults.
  if (auto o = esObjeto(j); !o) return std::unexpected(o.error());
  AjustesDePerfil a;
  if (const Json* v = presente(j, Clave::base)) {
    auto t = leerTexto(*v, texto(Clave::base));
    if (!t) return std::unexpected(t.error());
    auto b = baseDeAtajosDesde(*t);
    // A text that names no base is datosCorruptos; a value that is not text has already failed in
    // leerTexto.
    if (!b) return fallo(ErrorDeJson::Tipo::datosCorruptos, texto(Clave::base));
    a.base = *b;
  }
  // Pairing each key with a pointer to its field lets the three booleans share one read, and an
  // error still carries the right key.
  for (auto [clave, campo] : {std::pair{Clave::conversionesActivas, &AjustesDePerfil::conversionesActivas},
                              std::pair{Clave::atajosDeLaApp, &AjustesDePerfil::atajosDeLaApp},
                              std::pair{Clave::esperarModificadores, &AjustesDePerfil::esperarModificadores}}) {
    if (const Json* v = presente(j, clave)) {
      auto b = leerBooleano(*v, texto(clave));
      if (!b) return std::unexpected(b.error());
      a.*campo = *b;
    }
  }
  if (const Json* v = presente(j, Clave::conversiones)) {
    auto l = lista<ConversionDeTeclas>(*v, texto(Clave::conversiones));
    if (!l) return std::unexpected(l.error());
    a.conversiones = std::move(*l);
  }
  if (const Json* v = presente(j, Clave::clics)) {
    auto l = lista<ConversionDeClic>(*v, texto(Clave::clics));
    if (!l) return std::unexpected(l.error());
    a.clics = std::move(*l);
  }
  return a;
}

}  // namespace zv

std::size_t std::hash<zv::AjustesDePerfil>::operator()(const zv::AjustesDePerfil& a) const noexcept {
  // Mixes just the fields that the defaulted == compares; a value outside that comparison would
  // let equal settings hash differently.
  std::size_t h = 0;
  zv::mezclarHash(h, static_cast<int>(a.base));
  zv::mezclarHash(h, a.conversionesActivas);
  for (const auto& c : a.conversiones) zv::mezclarHash(h, c);
  zv::mezclarHash(h, a.conversiones.size());
  for (const auto& c : a.clics) zv::mezclarHash(h, c);
  zv::mezclarHash(h, a.clics.size());
  zv::mezclarHash(h, a.atajosDeLaApp);
  zv::mezclarHash(h, a.esperarModificadores);
  return h;
}
