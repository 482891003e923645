#include "Nucleo/Red/NombreSeguro.h"

#include <algorithm>

#include "Nucleo/Protocolo/TextoUnicode.h"

namespace zv {
namespace {

// An extension up to this long (its dot included) survives a cut.
constexpr std::size_t extensionCorta = 16;

// Where the extension of a name begins ("a.txt" → 1), or its end when it
// has none; a leading dot (".perfil") does not start one.
std::size_t inicioDeExtension(std::string_view nombre) {
  const auto punto = nombre.rfind('.');
  if (punto == std::string_view::npos || punto == 0 || nombre.size() - punto > extensionCorta) return nombre.size();
  return punto;
}

// base + sufijo + extension, the base cut between two scalar values so that
// the whole fits in the file system's limit.
std::string componer(std::string_view nombre, std::string_view sufijo) {
  const auto punto = inicioDeExtension(nombre);
  const auto base = nombre.substr(0, punto);
  const auto extension = nombre.substr(punto);
  const std::size_t cabe = largoMaximoDeNombre - std::min(largoMaximoDeNombre, sufijo.size() + extension.size());
  std::string s(base.substr(0, largoPorEscalares(base, cabe)));
  s += sufijo;
  s += extension;
  return s;
}

}  // namespace

std::string nombreSeguro(std::string_view ofrecido) {
  std::string texto = utf8Saneado(ofrecido);
  // A path stops at NUL: "a\0b" would be stored as "a", and "\0" as the
  // folder itself.
  std::replace(texto.begin(), texto.end(), '\0', '_');
  std::string_view t = texto;
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (const auto barra = t.rfind('/'); barra != std::string_view::npos) t.remove_prefix(barra + 1);
  if (t.empty() || t == "." || t == "..") return "archivo";
  if (t.size() <= largoMaximoDeNombre) return std::string(t);
  return componer(t, "");
}

std::string nombreNumerado(std::string_view nombre, unsigned n) {
  if (n <= 1) return std::string(nombre);
  return componer(nombre, " " + std::to_string(n));
}

}  // namespace zv
