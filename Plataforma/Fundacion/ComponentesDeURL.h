#pragma once
// Foundation's URLComponents on uriparser: an RFC 3986 reference taken apart
// (scheme, host, port, query and its items), and a URL built from a scheme,
// a host and query items. Plain value, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::plataforma {

struct ElementoDeConsulta {
  std::string nombre;
  // Absent for a bare name (no "="); "" for "nombre=".
  std::optional<std::string> valor;
  bool operator==(const ElementoDeConsulta&) const = default;
};

class ComponentesDeURL {
 public:
  ComponentesDeURL() = default;

  // The parts of a URL reference, or absent when the text is not one.
  static std::optional<ComponentesDeURL> analizar(std::string_view texto);

  // As written ("vnc", "ZVVELTAN").
  std::optional<std::string> esquema;
  // Percent-decoded, without the brackets of an IPv6 literal. Decoded bytes
  // are given as they are (they may hold any byte, NUL included).
  std::optional<std::string> anfitrion;
  // The port's digits as written ("5901"); no range is checked.
  std::optional<std::string> puerto;
  // The query without "?", still percent-encoded; "" for a bare "?".
  std::optional<std::string> consulta;

  // The query split at "&", each item at its first "=", names and values
  // percent-decoded ("+" stays "+"); absent without a query. The decoded
  // bytes are given as they are, as for the host.
  std::optional<std::vector<ElementoDeConsulta>> elementosDeConsulta() const;
  // Sets the query from items, each name and value percent-encoded but for
  // the unreserved characters; an empty list gives the empty query.
  void fijarElementosDeConsulta(const std::vector<ElementoDeConsulta>& elementos);

  // scheme "://" host "?" query (each part when present), or absent without
  // a scheme.
  std::optional<std::string> url() const;

  // Percent-encoding of everything but the unreserved characters, and its
  // inverse (absent on a malformed escape).
  static std::string codificar(std::string_view texto);
  static std::optional<std::string> decodificar(std::string_view texto);
};

}  // namespace zv::plataforma
