#pragma once
// The RFB handshake up to ServerInit (RFC 6143): protocol version 3.3, 3.7
// or 3.8, the choice of security type (1 None, 2 VNC Authentication, 30
// Diffie-Hellman), authentication, SecurityResult, ClientInit and
// ServerInit; and the client messages that fix the pixel format and the
// encodings. Runs in the connection's task, over its reader and its send.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Nucleo/VNC/LectorRFB.h"
#include "Plataforma/Concurrencia/Asincrono.h"

namespace zv {

// Sends one client message; never waits.
using EnvioRFB = std::function<void(std::vector<std::uint8_t>)>;

struct CredencialesRFB {
  std::optional<std::string> usuario;     // security type 30
  std::optional<std::string> contrasena;  // security types 2 and 30
};

// What ServerInit says.
struct ServidorRFB {
  std::string nombre;
  std::int32_t ancho = 0;
  std::int32_t alto = 0;
  bool operator==(const ServidorRFB&) const = default;
};

// The largest framebuffer side taken from a server (1 GiB of pixels).
inline constexpr std::int64_t ladoMaximoRFB = 16384;

// Version, security, authentication, SecurityResult, ClientInit (shared)
// and ServerInit, in this order. Throws FallaVNC; a framebuffer side above
// ladoMaximoRFB fails with protocolo before anything is allocated.
plataforma::Asincrono<ServidorRFB> saludarRFB(LectorRFB& lector, const EnvioRFB& enviar,
                                              const CredencialesRFB& credenciales);

// SetPixelFormat: 32 bits a pixel, depth 24, little-endian, true colour,
// red, green and blue shifts 16, 8 and 0 (bytes blue, green, red, unused).
std::vector<std::uint8_t> mensajeDeFormatoDePixel();
// The encodings a connection asks for, in order of preference: Tight,
// ZRLE, Hextile, CopyRect, Raw, then the Cursor, DesktopSize, JPEG quality
// 8, compression level 6, extended clipboard, ContinuousUpdates and Fence
// pseudo-encodings.
const std::vector<std::int32_t>& codificacionesPorDefecto();
// SetEncodings (at most 65535 of them).
std::vector<std::uint8_t> mensajeDeCodificaciones(
    std::span<const std::int32_t> codificaciones = codificacionesPorDefecto());
// FramebufferUpdateRequest for the whole framebuffer; `completo` asks for a
// non-incremental one.
std::vector<std::uint8_t> mensajeDePedirCuadro(bool completo, std::int64_t ancho, std::int64_t alto);

}  // namespace zv
