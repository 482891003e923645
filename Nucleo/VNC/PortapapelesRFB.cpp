/*
 * Converts clipboard text between the client's UTF-8 and the two wire forms. Going out, a plain
 * message carries Latin-1 behind a positive length, while an extended one carries a flags word,
 * and for a provide also a compressed block, behind a negative length. That block holds a 32-bit
 * length, the text with CR LF line ends and a NUL, and textoDeProvision undoes those steps in
 * reverse order. Sizes are checked before they are narrowed to the 32-bit fields.
 */
#include "Nucleo/VNC/PortapapelesRFB.h"

#include <unicode/utf8.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Nucleo/VNC/Inflador.h"

namespace zv {

namespace {

void poner32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.insert(b.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// The head of an extended ClientCutText: type, padding, and the length
// -`siguen` (the bytes after it, flags included) as a signed 32-bit value.
std::vector<std::uint8_t> cabeceraExtendida(std::uint64_t siguen) {
  std::vector<std::uint8_t> b{6, 0, 0, 0};
  b.reserve(8 + siguen);
  // Negated in 64 bits and then narrowed, which gives the two's complement pattern: 4 bytes to
  // follow become FF FF FF FC.
  poner32(b, static_cast<std::uint32_t>(-static_cast<std::int64_t>(siguen)));
  return b;
}

// Every line end as CR LF: CR LF pairs are first made LF, then each LF
// becomes CR LF, so no line end doubles.
std::string conCRLF(std::string_view texto) {
  // One pass does both steps by skipping a CR that stands before an LF and writing a CR ahead of
  // each LF. "a\r\nb\n" becomes "a\r\nb\r\n"; a CR on its own stays as it is. The extra sixteenth
  // is only a guess at the CRs added, and the string can still grow.
  std::string r;
  r.reserve(texto.size() + texto.size() / 16);
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') continue;
    if (texto[i] == '\n') r += '\r';
    r += texto[i];
  }
  return r;
}

}  // namespace

std::string soloLatin1(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(texto.data());
  const auto largo = static_cast<std::int64_t>(texto.size());
  for (std::int64_t i = 0; i < largo;) {
    UChar32 c;
    // U8_NEXT moves `i` past the sequence itself, and gives a negative `c` for ill-formed bytes,
    // which is why the test below has a lower bound.
    U8_NEXT(s, i, largo, c);
    if (c >= 0 && c < 256) r += static_cast<char>(c);
  }
  return r;
}

std::string desdeLatin1(std::span<const std::uint8_t> bytes) {
  std::string r;
  r.reserve(bytes.size());
  for (const auto b : bytes) {
    if (b < 0x80) {
      r += static_cast<char>(b);
    } else {
      // Values from 0x80 to 0xFF take two bytes, the top two bits in the first and the low six in
      // the second: E9 becomes C3 A9.
      r += static_cast<char>(0xC0 | b >> 6);
      r += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return r;
}

std::optional<std::vector<std::uint8_t>> comprimir(std::span<const std::uint8_t> datos) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return std::nullopt;
  // zlib counts its buffers in uInt, so longer input goes in by pieces and only the last one is
  // flushed.
  constexpr std::size_t trozo = std::numeric_limits<uInt>::max();
  // Sized for the first piece only; the loop doubles it when space runs short.
  std::vector<std::uint8_t> salida(deflateBound(&z, static_cast<uLong>(std::min(datos.size(), trozo))) + 16);
  std::size_t hecho = 0;
  std::size_t leido = 0;
  for (;;) {
    const auto entrada = std::min(datos.size() - leido, trozo);
    const bool ultimo = leido + entrada == datos.size();
    z.next_in = const_cast<Bytef*>(datos.data() + leido);
    z.avail_in = static_cast<uInt>(entrada);
    // Deflate until this piece is in and, for the last one, the flush is
    // out whole (a full output buffer may hide more).
    do {
      // Keeps room for output on each call. A sync flush given too few free bytes could repeat its
      // marker.
      if (salida.size() - hecho < 64) salida.resize(salida.size() * 2);
      // Set on each pass because the resize may have moved the buffer.
      z.next_out = salida.data() + hecho;
      z.avail_out = static_cast<uInt>(std::min(salida.size() - hecho, trozo));
      const auto antes = z.avail_out;
      deflate(&z, ultimo ? Z_SYNC_FLUSH : Z_NO_FLUSH);
      hecho += antes - z.avail_out;
    } while (z.avail_in > 0 || z.avail_out == 0);
    leido += entrada;
    // Empty input also gets here after one pass, since a piece of 0 bytes is then already the
    // last.
    if (ultimo) break;
  }
  deflateEnd(&z);
  salida.resize(hecho);
  return salida;
}

std::optional<std::vector<std::uint8_t>> mensajeDePortapapelesPlano(std::string_view texto) {
  const auto latin1 = soloLatin1(texto);
  // Checked on the converted text, whose size can be smaller than that of the UTF-8 given.
  if (latin1.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::vector<std::uint8_t> b{6, 0, 0, 0};
  b.reserve(8 + latin1.size());
  poner32(b, static_cast<std::uint32_t>(latin1.size()));
  b.insert(b.end(), latin1.begin(), latin1.end());
  return b;
}

std::vector<std::uint8_t> mensajeDeAvisoDeTexto() {
  auto b = cabeceraExtendida(4);
  poner32(b, portapapelesRFB::aviso | portapapelesRFB::texto);
  return b;
}

std::optional<std::vector<std::uint8_t>> mensajeDeProvisionDeTexto(std::string_view texto) {
  const auto lineas = conCRLF(texto);
  // The length sent counts the NUL: "a\n" becomes 3 bytes with its CR, so the field says 4 and the
  // block to compress has 8 bytes.
  const std::uint64_t conNulo = std::uint64_t{lineas.size()} + 1;
  if (conNulo > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::vector<std::uint8_t> datos;
  datos.reserve(4 + lineas.size() + 1);
  poner32(datos, static_cast<std::uint32_t>(conNulo));
  datos.insert(datos.end(), lineas.begin(), lineas.end());
  datos.push_back(0);
  const auto comprimidos = comprimir(datos);
  // The message's length, -(4 + C), must fit a signed 32-bit value.
  constexpr std::uint64_t mayorComprimido = std::uint64_t{1} << 31;
  // The limit itself is allowed, because -2^31 is the lowest signed 32-bit value.
  if (!comprimidos || 4 + std::uint64_t{comprimidos->size()} > mayorComprimido) return std::nullopt;
  auto b = cabeceraExtendida(4 + comprimidos->size());
  poner32(b, portapapelesRFB::provision | portapapelesRFB::texto);
  b.insert(b.end(), comprimidos->begin(), comprimidos->end());
  return b;
}

std::vector<std::uint8_t> mensajeDeCapacidadesDelPortapapeles() {
  auto b = cabeceraExtendida(8);
  poner32(b, portapapelesRFB::capacidades | portapapelesRFB::pedido | portapapelesRFB::aviso |
                 portapapelesRFB::provision | portapapelesRFB::texto);
  // The text format's size limit, the second of the two words that the head's length of 8 covers.
  poner32(b, 1024 * 1024);
  return b;
}

std::vector<std::uint8_t> mensajeDePedidoDeTexto() {
  auto b = cabeceraExtendida(4);
  poner32(b, portapapelesRFB::pedido | portapapelesRFB::texto);
  return b;
}

std::optional<std::string> textoDeProvision(std::span<const std::uint8_t> comprimidos) {
  // A stream of its own per message; what follows its end is not ours.
  Inflador inflador;
  const auto datos = inflador.inflarHasta(comprimidos, portapapelesRFB::maximo, Inflador::Resto::seIgnora);
  if (!datos || datos->size() < 4) return std::nullopt;
  // Each byte is widened before its shift, so a high first byte cannot turn the length negative.
  const std::uint64_t longitud = std::uint64_t{(*datos)[0]} << 24 | std::uint64_t{(*datos)[1]} << 16 |
                                 std::uint64_t{(*datos)[2]} << 8 | (*datos)[3];
  // The subtraction cannot wrap, as at least 4 bytes were required above. Bytes beyond the stated
  // length are ignored.
  if (datos->size() - 4 < longitud) return std::nullopt;
  std::string texto =
      utf8Saneado({reinterpret_cast<const char*>(datos->data() + 4), static_cast<std::size_t>(longitud)});
  while (!texto.empty() && texto.back() == '\0') texto.pop_back();
  // Turns CR LF back into LF by dropping the CR of each pair; a lone CR is kept.
  std::string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') continue;
    r += texto[i];
  }
  return r;
}

}  // namespace zv
