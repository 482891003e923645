// Any pasted text as a connection link: reading gives an entry or nothing,
// never a crash; what it gives holds UTF-8 without NUL; an entry read from a
// link of the system's own scheme writes a link that reads back the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Nucleo/Red/EnlaceDeConexion.h"

namespace {

void comprobar(const std::string& t) {
  if (!zv::esUtf8Valido(t) || t.find('\0') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  const auto e = zv::EnlaceDeConexion::desdeTexto(texto);
  if (!e) return 0;
  comprobar(e->direccion);
  if (e->nombre) comprobar(*e->nombre);
  if (e->servicio) comprobar(*e->servicio);

  const auto url = e->url();
  if (!url) std::abort();
  const auto otra = zv::EnlaceDeConexion::desdeTexto(*url);
  if (texto.starts_with("zvveltan:") && otra != e) std::abort();
  // Whatever the origin, a written link is a fixed point after one pass.
  if (otra && zv::EnlaceDeConexion::desdeTexto(*otra->url()) != otra) std::abort();
  return 0;
}
