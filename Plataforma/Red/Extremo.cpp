/*
 * Builds endpoints of either kind, writes them as text, and parses ports and address literals,
 * answering bad text with an absent value instead of an exception.
 */
#include "Plataforma/Red/Extremo.h"

#include <asio/ip/address.hpp>

namespace zv::plataforma {

Extremo Extremo::anfitrionYPuerto(std::string anfitrion, std::uint16_t puerto) {
  Extremo e;
  e.tipo_ = Tipo::anfitrionYPuerto;
  e.anfitrion_ = std::move(anfitrion);
  e.puerto_ = puerto;
  return e;
}

Extremo Extremo::servicio(std::string nombre, std::string tipo, std::string dominio, int interfaz, int familia) {
  Extremo e;
  e.tipo_ = Tipo::servicio;
  e.nombre_ = std::move(nombre);
  e.tipoDeServicio_ = std::move(tipo);
  e.dominio_ = std::move(dominio);
  e.interfaz_ = interfaz;
  e.familia_ = familia;
  return e;
}

std::string Extremo::descripcion() const {
  if (tipo_ == Tipo::anfitrionYPuerto) {
    // A colon in the host marks an IPv6 literal, bracketed to keep its colons apart from the
    // port's: ::1 with port 80 gives [::1]:80.
    const bool v6 = anfitrion_.find(':') != std::string::npos;
    return (v6 ? "[" + anfitrion_ + "]" : anfitrion_) + ":" + std::to_string(puerto_);
  }
  std::string dominio = dominio_.empty() ? "local." : dominio_;
  // The default filled in above keeps `dominio` from being empty, as back() requires.
  if (dominio.back() != '.') dominio += '.';
  return nombre_ + "." + tipoDeServicio_ + "." + dominio;
}

std::optional<std::uint16_t> puertoDesdeTexto(std::string_view texto) {
  if (texto.empty()) return std::nullopt;
  std::uint32_t valor = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return std::nullopt;
    valor = valor * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so `valor` is at most 65535 before the next multiplication and
    // cannot overflow: 65536 fails on its last digit, while 00080 passes as 80.
    if (valor > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(valor);
}

std::optional<std::vector<std::uint8_t>> bytesDeDireccion(std::string_view texto) {
  std::error_code e;
  const auto direccion = asio::ip::make_address(std::string(texto), e);
  if (e) return std::nullopt;
  if (direccion.is_v4()) {
    const auto b = direccion.to_v4().to_bytes();
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }
  const auto b = direccion.to_v6().to_bytes();
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

}  // namespace zv::plataforma
