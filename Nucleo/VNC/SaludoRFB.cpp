/*
 * Drives the client side of the RFB opening exchange as a coroutine over a reader and a send
 * function. The greeting fixes the version, the version decides how the security type is agreed
 * and whether a result follows, and the type decides which credentials are needed. Reads and sends
 * must keep their order, because each field is recognised only by its place in the stream. The
 * remaining functions build finished messages, with multi-byte numbers big-endian, and leave
 * sending to the caller.
 */
#include "Nucleo/VNC/SaludoRFB.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "Nucleo/VNC/AutenticacionRFB.h"

namespace zv {

using plataforma::Asincrono;

namespace {

enum class Version { v33, v37, v38 };

struct VersionDelServidor {
  long mayor = 0;
  long menor = 0;
};

// A decimal integer, optionally after a sign, filling the whole field.
std::optional<long> numero(std::string_view t) {
  // from_chars takes a minus sign but no plus, so the plus is removed here; the second test keeps
  // "+-5" from passing as -5.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (t.starts_with('-')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  long v = 0;
  const auto [fin, error] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (error != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// Reads "RFB 003.008\n" as 3 and 8 from offsets 4 and 8; the separator at offset 7 and the last
// byte are not checked. Needs at least 8 bytes, since substr throws beyond the end; the caller
// passes 12.
std::optional<VersionDelServidor> leerVersion(std::span<const std::uint8_t> b) {
  if (std::any_of(b.begin(), b.end(), [](std::uint8_t c) { return c >= 0x80; })) return std::nullopt;
  const std::string_view t(reinterpret_cast<const char*>(b.data()), b.size());
  if (!t.starts_with("RFB ")) return std::nullopt;
  const auto mayor = numero(t.substr(4, 3));
  const auto menor = numero(t.substr(8, 3));
  if (!mayor || !menor) return std::nullopt;
  return VersionDelServidor{*mayor, *menor};
}

// Maps any pair of numbers to a dialect spoken here: 3.889 becomes 3.8, 3.7 stays, and 3.5 falls
// back to 3.3.
Version negociar(const VersionDelServidor& v) {
  if (v.mayor > 3 || v.menor > 7) return Version::v38;
  if (v.menor == 7) return Version::v37;
  return Version::v33;
}

// An empty string counts as missing, just like no value.
bool presente(const std::optional<std::string>& t) { return t && !t->empty(); }

void poner16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void poner32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  poner16(b, static_cast<std::uint16_t>(v >> 16));
  poner16(b, static_cast<std::uint16_t>(v));
}

std::uint16_t lado16(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535)); }

// Chooses among the offered types: None first, then Diffie-Hellman when a
// user name is set or VNC Authentication is not offered, then VNC
// Authentication.
std::optional<std::uint8_t> elegir(std::span<const std::uint8_t> ofrecidos, const CredencialesRFB& c) {
  const auto ofrece = [&](std::uint8_t t) {
    return std::find(ofrecidos.begin(), ofrecidos.end(), t) != ofrecidos.end();
  };
  if (ofrece(1)) return 1;
  // With only type 30 on offer it is chosen even without a user name, so autenticar can report the
  // missing name instead of an unsupported type.
  if (ofrece(30) && (presente(c.usuario) || !ofrece(2))) return 30;
  if (ofrece(2)) return 2;
  return std::nullopt;
}

// Type 1 matches neither branch and exchanges nothing. Credentials are checked before the first
// read, so a missing one fails without waiting for the server.
Asincrono<void> autenticar(std::uint8_t tipo, LectorRFB& lector, const EnvioRFB& enviar, const CredencialesRFB& c) {
  if (tipo == 2) {
    if (!presente(c.contrasena)) throw FallaVNC::faltaContrasena();
    auto reto = co_await lector.leer(16);
    const auto r = respuestaVNC(std::span<const std::uint8_t, 16>(reto.data(), 16), *c.contrasena);
    enviar(std::vector<std::uint8_t>(r.begin(), r.end()));
  } else if (tipo == 30) {
    if (!presente(c.usuario)) throw FallaVNC::faltaUsuario();
    if (!presente(c.contrasena)) throw FallaVNC::faltaContrasena();
    auto cabecera = co_await lector.leer(4);
    const std::uint16_t generador = entero16(cabecera, 0);
    const std::uint16_t k = entero16(cabecera, 2);
    // The server chooses k, and both the modulus and its public key take k bytes, so the range is
    // enforced before either is read.
    if (k < 8 || k > 1024) throw FallaVNC::protocolo("Diffie-Hellman de " + std::to_string(k) + " bytes");
    auto m = co_await lector.leer(k);
    const std::vector<std::uint8_t> modulo(m.begin(), m.end());
    auto publica = co_await lector.leer(k);
    enviar(respuestaDeApple(generador, modulo, publica, *c.usuario, *c.contrasena));
  }
}

}  // namespace

Asincrono<ServidorRFB> saludarRFB(LectorRFB& lector, const EnvioRFB& enviar, const CredencialesRFB& credenciales) {
  // 1-2. Version.
  auto saludo = co_await lector.leer(12);
  const auto delServidor = leerVersion(saludo);
  if (!delServidor) throw FallaVNC::protocolo("no habla RFB");
  const Version version = negociar(*delServidor);
  const char digito = version == Version::v38 ? '8' : version == Version::v37 ? '7' : '3';
  // Twelve bytes, as long as the greeting. It carries the negotiated version, not the server's
  // own: 3.889 is answered with 003.008.
  const std::string respuesta = std::string("RFB 003.00") + digito + "\n";
  enviar(std::vector<std::uint8_t>(respuesta.begin(), respuesta.end()));

  // 3-4. Security.
  std::uint8_t tipo = 0;
  // Under 3.3 the server dictates one type as a 32-bit number and expects no reply; later versions
  // send a counted list and wait for the chosen byte. Zero means refusal in both forms, with a
  // reason text after it.
  if (version == Version::v33) {
    const std::uint32_t valor = co_await lector.leer32();
    if (valor == 0) {
      // Read first: g++ 12 mishandles co_await inside a throw expression.
      auto motivo = co_await lector.leerTexto();
      throw FallaVNC::protocolo(std::move(motivo));
    }
    tipo = static_cast<std::uint8_t>(valor);
    if (tipo != 1 && tipo != 2 && tipo != 30) throw FallaVNC::seguridad({tipo});
  } else {
    const std::uint8_t cuantos = co_await lector.leer8();
    if (cuantos == 0) {
      auto motivo = co_await lector.leerTexto();
      throw FallaVNC::protocolo(std::move(motivo));
    }
    auto t = co_await lector.leer(cuantos);
    const std::vector<std::uint8_t> ofrecidos(t.begin(), t.end());
    const auto elegido = elegir(ofrecidos, credenciales);
    if (!elegido) throw FallaVNC::seguridad(ofrecidos);
    tipo = *elegido;
    enviar({tipo});
  }

  // 5. Authentication.
  co_await autenticar(tipo, lector, enviar, credenciales);

  // 6. SecurityResult: after every type under 3.8, only after a password
  // under 3.3 and 3.7.
  if (version == Version::v38 || tipo != 1) {
    const std::uint32_t resultado = co_await lector.leer32();
    if (resultado != 0) {
      // Before 3.8 no reason follows a failed result, so none is read.
      if (version != Version::v38) throw FallaVNC::contrasena();
      std::optional<std::string> motivo;
      // The reason is optional detail: if reading it fails with FallaVNC, the refusal itself is
      // still what gets reported.
      try {
        motivo = co_await lector.leerTexto();
      } catch (const FallaVNC&) {
      }
      // Type 1 used no password, so the refusal is not blamed on one.
      if (tipo == 1) throw FallaVNC::protocolo(motivo.value_or("el servidor no dejó entrar"));
      throw FallaVNC::contrasena(std::move(motivo));
    }
  }

  // 7. ClientInit: shared, other clients stay connected.
  enviar({1});

  // 8. ServerInit.
  auto inicio = co_await lector.leer(24);
  const std::int64_t ancho = entero16(inicio, 0);
  const std::int64_t alto = entero16(inicio, 2);
  const std::uint32_t largoDelNombre = entero32(inicio, 20);
  if (ancho > ladoMaximoRFB || alto > ladoMaximoRFB) {
    throw FallaVNC::protocolo("pantalla demasiado grande: " + std::to_string(ancho) + " × " + std::to_string(alto));
  }
  ServidorRFB servidor;
  servidor.ancho = static_cast<std::int32_t>(ancho);
  servidor.alto = static_cast<std::int32_t>(alto);
  servidor.nombre = co_await lector.leerTexto(largoDelNombre);
  co_return servidor;
}

// Twenty bytes: type, padding and a 16-byte format. The shifts must agree with tpixel and cpixel,
// which put red at bit 16 and blue at bit 0.
std::vector<std::uint8_t> mensajeDeFormatoDePixel() {
  return {0,  0,   0, 0,            // SetPixelFormat, padding
          32, 24,  0, 1,            // bits per pixel, depth, big-endian, true colour
          0,  255, 0, 255, 0, 255,  // red, green and blue maximum
          16, 8,   0,               // red, green and blue shift
          0,  0,   0};
}

const std::vector<std::int32_t>& codificacionesPorDefecto() {
  // Built on the first call and kept until exit, so the span that mensajeDeCodificaciones takes by
  // default stays valid.
  static const std::vector<std::int32_t> codificaciones = {
      7,                                       // Tight
      16,                                      // ZRLE
      5,                                       // Hextile
      1,                                       // CopyRect
      0,                                       // Raw
      -239,                                    // Cursor
      -223,                                    // DesktopSize
      -24,                                     // JPEG quality 8
      -250,                                    // compression level 6
      static_cast<std::int32_t>(0xC0A1E5CEu),  // extended clipboard
      -313,                                    // ContinuousUpdates
      -312,                                    // Fence
  };
  return codificaciones;
}

std::vector<std::uint8_t> mensajeDeCodificaciones(std::span<const std::int32_t> codificaciones) {
  std::vector<std::uint8_t> b{2, 0};
  // The count field has 16 bits; the loop below is cut at the same limit so that count and entries
  // agree. A negative encoding travels in two's complement: -239 as FF FF FF 11.
  poner16(b, static_cast<std::uint16_t>(std::min<std::size_t>(codificaciones.size(), 65535)));
  for (auto c : codificaciones.first(std::min<std::size_t>(codificaciones.size(), 65535))) {
    poner32(b, static_cast<std::uint32_t>(c));
  }
  return b;
}

std::vector<std::uint8_t> mensajeDePedirCuadro(bool completo, std::int64_t ancho, std::int64_t alto) {
  // The second byte is the incremental flag, hence the inverse of completo; the four zeros place
  // the origin at 0, 0. Sides are clamped to 16 bits, so 70000 is sent as 65535.
  std::vector<std::uint8_t> b{3, static_cast<std::uint8_t>(completo ? 0 : 1), 0, 0, 0, 0};
  poner16(b, lado16(ancho));
  poner16(b, lado16(alto));
  return b;
}

}  // namespace zv
