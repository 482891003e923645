/*
 * Writes a connection link as a URL and reads one back, either in the program's own scheme or as a
 * vnc address. Reading trims the text, splits it into URL components and picks a reader by scheme;
 * a link that names no usable target gives nothing. The own-scheme reader looks up the same query
 * names that the writer uses, so both must change together.
 */
#include "Nucleo/Red/EnlaceDeConexion.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Plataforma/Fundacion/ComponentesDeURL.h"

namespace zv {
namespace {

using plataforma::ComponentesDeURL;
using plataforma::ElementoDeConsulta;

constexpr std::uint32_t puertoVNC = 5900;

// A decoded value fit to hold: UTF-8 without NUL. A NUL would cut a host
// name where the system later resolves it.
bool utilizable(const std::string& valor) { return esUtf8Valido(valor) && valor.find('\0') == std::string::npos; }

// The value of the first item of that name that carries a usable one.
std::optional<std::string> valorDe(const std::vector<ElementoDeConsulta>& elementos, std::string_view nombre) {
  for (const auto& e : elementos)
    if (e.nombre == nombre && e.valor && utilizable(*e.valor)) return e.valor;
  return std::nullopt;
}

std::optional<EnlaceDeConexion> desdeEnlacePropio(const ComponentesDeURL& c) {
  const auto elementos = c.elementosDeConsulta().value_or(std::vector<ElementoDeConsulta>{});
  EnlaceDeConexion e;
  e.direccion = std::string(recortarBlancos(valorDe(elementos, "direccion").value_or("")));
  if (auto s = valorDe(elementos, "servicio"); s && !s->empty()) e.servicio = std::move(s);
  // The address is already trimmed, so one made only of blanks counts as missing. A service alone
  // is enough, and direccion then stays empty.
  if (!e.servicio && e.direccion.empty()) return std::nullopt;
  if (auto n = valorDe(elementos, "nombre"); n && !n->empty()) e.nombre = std::move(n);
  return e;
}

std::optional<EnlaceDeConexion> desdeVNC(const ComponentesDeURL& c) {
  if (!c.anfitrion || c.anfitrion->empty() || !utilizable(*c.anfitrion)) return std::nullopt;
  const std::string& anfitrion = *c.anfitrion;
  EnlaceDeConexion e;
  if (!c.puerto) {
    e.direccion = anfitrion;
    return e;
  }
  std::uint32_t puerto = 0;
  const auto& p = *c.puerto;
  const auto r = std::from_chars(p.data(), p.data() + p.size(), puerto);
  // A port out of range names no server.
  if (r.ec != std::errc() || r.ptr != p.data() + p.size() || puerto > 65535) return std::nullopt;
  if (puerto == puertoVNC) {
    e.direccion = anfitrion;
  } else if (anfitrion.find(':') != std::string::npos) {
    // Brackets keep the host's own colons apart from the port's: "::1" with port 5901 becomes
    // "[::1]:5901".
    e.direccion = "[" + anfitrion + "]:" + std::to_string(puerto);
  } else {
    e.direccion = anfitrion + ":" + std::to_string(puerto);
  }
  return e;
}

std::string minusculas(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // non-ASCII bytes can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::string> EnlaceDeConexion::url() const {
  ComponentesDeURL c;
  c.esquema = std::string(esquema);
  c.anfitrion = "agregar";
  std::vector<ElementoDeConsulta> elementos;
  // Empty fields are omitted; the reader treats an empty value as absent, so nothing is lost.
  if (nombre && !nombre->empty()) elementos.push_back({"nombre", *nombre});
  if (!direccion.empty()) elementos.push_back({"direccion", direccion});
  if (servicio && !servicio->empty()) elementos.push_back({"servicio", *servicio});
  c.fijarElementosDeConsulta(elementos);
  return c.url();
}

std::optional<EnlaceDeConexion> EnlaceDeConexion::desdeTexto(std::string_view texto) {
  const auto t = recortarEspacios(texto);
  const auto c = ComponentesDeURL::analizar(t);
  if (!c || !c->esquema) return std::nullopt;
  const auto nombreDelEsquema = minusculas(*c->esquema);
  // Only the link's scheme is lower-cased, so esquema itself must be written in lower case to
  // match.
  if (nombreDelEsquema == esquema) return desdeEnlacePropio(*c);
  if (nombreDelEsquema == "vnc") return desdeVNC(*c);
  return std::nullopt;
}

}  // namespace zv
