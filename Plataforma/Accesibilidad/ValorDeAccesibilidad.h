#pragma once
// The values of the Accessibility interface: its error codes (with the
// Mac's public numbers, so that logged codes read as on a Mac), elements
// and attribute values (CFTypeRef: an element, a list, a text, a Boolean, a
// number, or an AXValue holding a point, a size, a rectangle or a range).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Plataforma/Geometria/Geometria.h"

namespace zv::plataforma {

// AXError.
enum class ErrorAX : std::int32_t {
  exito = 0,
  fallo = -25200,
  argumentoIlegal = -25201,
  elementoInvalido = -25202,
  noSePuedeCompletar = -25204,  // also what a call that timed out answers
  atributoNoSoportado = -25205,
  accionNoSoportada = -25206,
  apiDesactivada = -25211,  // the process is not trusted
  sinValor = -25212,
  atributoParametrizadoNoSoportado = -25213,
};

inline std::int32_t codigo(ErrorAX e) { return static_cast<std::int32_t>(e); }

// AXUIElementRef: an element of one application's tree (nodo 0 is the
// application itself), or the system-wide element.
struct ElementoAX {
  static constexpr int pidDelSistema = -1;
  static constexpr std::uint64_t nodoDeAplicacion = 0;

  int pid = pidDelSistema;
  std::uint64_t nodo = nodoDeAplicacion;

  bool esDelSistema() const { return pid == pidDelSistema; }
  bool operator==(const ElementoAX&) const = default;
  auto operator<=>(const ElementoAX&) const = default;
};

// CFRange.
struct RangoAX {
  std::int64_t ubicacion = 0;
  std::int64_t largo = 0;
  bool operator==(const RangoAX&) const = default;
};

struct ValorAX {
  std::variant<ElementoAX, std::vector<ValorAX>, std::string, bool, double, Punto, Tamano, Rectangulo, RangoAX> valor;

  template <class T>
  const T* como() const {
    return std::get_if<T>(&valor);
  }
  bool operator==(const ValorAX&) const = default;
};

}  // namespace zv::plataforma
