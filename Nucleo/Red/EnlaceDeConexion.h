#pragma once
// A connection link: a host entry handed from one device to a viewer as a
// URL of the system's own scheme ("zvveltan://agregar?nombre=…&direccion=…
// &servicio=…"). The reader also takes a plain VNC address ("vnc://h:p").
// Viewer side only. Plain value, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace zv {

struct EnlaceDeConexion {
  static constexpr std::string_view esquema = "zvveltan";

  std::optional<std::string> nombre;    // the entry's display name
  std::string direccion;                // "host", "host:port" or "[v6]:port"
  std::optional<std::string> servicio;  // the host's Bonjour service name

  // The link; items that are absent or empty are not written, and with none
  // the link ends in "?".
  std::optional<std::string> url() const;

  // The entry a pasted or opened text names, or absent when it is not a
  // usable link. Blanks and line breaks around the text are ignored.
  static std::optional<EnlaceDeConexion> desdeTexto(std::string_view texto);

  bool operator==(const EnlaceDeConexion&) const = default;
};

}  // namespace zv
