#pragma once
// Clipboard text on an RFB connection: the plain ServerCutText and
// ClientCutText (ISO 8859-1) and the extended clipboard (a flags word, then
// zlib-compressed UTF-8), announced by the pseudo-encoding 0xC0A1E5CE.
// Pure functions that build the client's messages and read the server's
// payloads; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Flag bits of the extended clipboard.
namespace portapapelesRFB {
inline constexpr std::uint32_t texto = 0x00000001;        // the text format, the only one handled
inline constexpr std::uint32_t capacidades = 0x01000000;  // caps: the server announces the extension
inline constexpr std::uint32_t pedido = 0x02000000;       // request: send the data
inline constexpr std::uint32_t aviso = 0x08000000;        // notify: new data exists
inline constexpr std::uint32_t provision = 0x10000000;    // provide: the data follows
// The largest clipboard payload taken from a server, plain or extended,
// compressed or inflated.
inline constexpr std::size_t maximo = 64 * 1024 * 1024;
}  // namespace portapapelesRFB

// The Unicode scalars of a UTF-8 text below 256, one byte each; the others
// (and ill-formed bytes) are left out.
std::string soloLatin1(std::string_view texto);
// ISO 8859-1 bytes as UTF-8.
std::string desdeLatin1(std::span<const std::uint8_t> bytes);

// One complete zlib stream of `datos`, ended with a sync flush rather than
// a stream end (servers inflate it as it comes; some refuse a finished
// stream). Nothing when zlib cannot start.
std::optional<std::vector<std::uint8_t>> comprimir(std::span<const std::uint8_t> datos);

// ClientCutText, plain: the text's ISO 8859-1 characters. Nothing when
// they do not fit the 32-bit length.
std::optional<std::vector<std::uint8_t>> mensajeDePortapapelesPlano(std::string_view texto);
// ClientCutText, extended: notify that text is there.
std::vector<std::uint8_t> mensajeDeAvisoDeTexto();
// ClientCutText, extended: provide the text, CR LF line ends and a final
// NUL, compressed. Nothing when it does not fit the message's lengths.
std::optional<std::vector<std::uint8_t>> mensajeDeProvisionDeTexto(std::string_view texto);
// ClientCutText, extended: the answer to the server's caps (caps, request,
// notify and provide for text, up to 1 MiB).
std::vector<std::uint8_t> mensajeDeCapacidadesDelPortapapeles();
// ClientCutText, extended: ask the server for its text.
std::vector<std::uint8_t> mensajeDePedidoDeTexto();

// The text of a server's provide payload (the bytes after the flags), or
// nothing for a payload to ignore: too short, a length past the data, or
// more than portapapelesRFB::maximo once inflated. Throws
// FallaVNC::protocolo when the zlib data is broken.
std::optional<std::string> textoDeProvision(std::span<const std::uint8_t> comprimidos);

}  // namespace zv
