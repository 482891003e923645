#pragma once
// Wake-on-LAN: a viewer wakes a sleeping Mac by the hardware addresses the
// host told it, with the standard magic packet (six 0xFF bytes, then the
// address sixteen times) to UDP port 9 of the limited broadcast address and
// of every up, broadcast-capable IPv4 interface's broadcast address. Viewer
// side only; no state, any thread (the sends block briefly).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"

namespace zv::Despertador {

inline constexpr std::uint16_t puerto = 9;
inline constexpr std::size_t largoDelPaquete = 102;

// Sends one packet per 6-byte address (other blocks are ignored) to every
// destination; the number of packets the system took whole. 0 without any
// usable address (no socket is opened then) or without a socket. Each
// failed destination logs one error line.
int despertar(const std::vector<Bytes>& bloques);

// The packet for one 6-byte address.
Bytes paquete(std::span<const std::uint8_t> direccion);

// "0a:1b:2c:3d:4e:5f": lower-case hexadecimal pairs joined by ":".
std::string texto(std::span<const std::uint8_t> bloque);
// The six bytes a text names, or absent. Pieces between colons that are
// empty or not 1+ hexadecimal digits worth 0 to 255 are skipped; exactly
// six must remain.
std::optional<Bytes> datos(std::string_view texto);

}  // namespace zv::Despertador
