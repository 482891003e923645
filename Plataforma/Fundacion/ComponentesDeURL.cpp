#include "Plataforma/Fundacion/ComponentesDeURL.h"

#include <uriparser/Uri.h>

#include <cctype>
#include <memory>

namespace zv::plataforma {
namespace {

std::optional<std::string> rango(const UriTextRangeA& r) {
  if (!r.first) return std::nullopt;
  return std::string(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

}  // namespace

std::optional<ComponentesDeURL> ComponentesDeURL::analizar(std::string_view texto) {
  UriUriA uri{};
  const char* error = nullptr;
  if (uriParseSingleUriExA(&uri, texto.data(), texto.data() + texto.size(), &error) != URI_SUCCESS) {
    uriFreeUriMembersA(&uri);
    return std::nullopt;
  }
  std::unique_ptr<UriUriA, void (*)(UriUriA*)> liberar(&uri, [](UriUriA* u) { uriFreeUriMembersA(u); });

  ComponentesDeURL c;
  c.esquema = rango(uri.scheme);
  if (auto anfitrion = rango(uri.hostText)) {
    // An IPv6 literal holds no escapes; a registered name may.
    if (uri.hostData.ip6 || uri.hostData.ip4) {
      c.anfitrion = std::move(anfitrion);
    } else {
      c.anfitrion = decodificar(*anfitrion);
      if (!c.anfitrion) return std::nullopt;
    }
  }
  if (auto puerto = rango(uri.portText); puerto && !puerto->empty()) c.puerto = std::move(puerto);
  c.consulta = rango(uri.query);
  return c;
}

std::optional<std::vector<ElementoDeConsulta>> ComponentesDeURL::elementosDeConsulta() const {
  if (!consulta) return std::nullopt;
  std::vector<ElementoDeConsulta> elementos;
  std::string_view resto = *consulta;
  if (resto.empty()) return elementos;
  for (;;) {
    const auto fin = resto.find('&');
    const auto pieza = resto.substr(0, fin);
    const auto igual = pieza.find('=');
    auto nombre = decodificar(pieza.substr(0, igual));
    if (nombre) {
      ElementoDeConsulta e{std::move(*nombre), std::nullopt};
      if (igual != std::string_view::npos) e.valor = decodificar(pieza.substr(igual + 1));
      // A value whose escapes do not decode counts as none, as a name-only
      // item does.
      elementos.push_back(std::move(e));
    }
    if (fin == std::string_view::npos) break;
    resto.remove_prefix(fin + 1);
  }
  return elementos;
}

void ComponentesDeURL::fijarElementosDeConsulta(const std::vector<ElementoDeConsulta>& elementos) {
  std::string q;
  for (const auto& e : elementos) {
    if (!q.empty()) q += '&';
    q += codificar(e.nombre);
    if (e.valor) q += '=' + codificar(*e.valor);
  }
  consulta = std::move(q);
}

std::optional<std::string> ComponentesDeURL::url() const {
  if (!esquema) return std::nullopt;
  std::string u = *esquema + ":";
  if (anfitrion) {
    u += "//";
    const bool ipv6 = anfitrion->find(':') != std::string::npos;
    u += ipv6 ? "[" + *anfitrion + "]" : codificar(*anfitrion);
    if (puerto) u += ":" + *puerto;
  }
  if (consulta) u += "?" + *consulta;
  return u;
}

std::string ComponentesDeURL::codificar(std::string_view texto) {
  // uriparser writes at most three characters per byte and a final NUL.
  std::string salida(texto.size() * 3 + 1, '\0');
  const char* fin = uriEscapeExA(texto.data(), texto.data() + texto.size(), salida.data(), URI_FALSE, URI_FALSE);
  salida.resize(static_cast<std::size_t>(fin - salida.data()));
  return salida;
}

std::optional<std::string> ComponentesDeURL::decodificar(std::string_view texto) {
  // uriparser leaves a malformed escape as it is and stops at a raw NUL;
  // neither belongs in a URL part, so both are refused here.
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\0') return std::nullopt;
    if (texto[i] == '%' && (i + 2 >= texto.size() || !hex(texto[i + 1]) || !hex(texto[i + 2]))) return std::nullopt;
  }
  std::string s(texto);
  // In place on a NUL-terminated copy; the returned end gives the length,
  // so a decoded NUL does not cut the text.
  const char* fin = uriUnescapeInPlaceExA(s.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  s.resize(static_cast<std::size_t>(fin - s.data()));
  return s;
}

}  // namespace zv::plataforma
