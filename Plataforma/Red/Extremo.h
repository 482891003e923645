#pragma once
// NWEndpoint: where a connection goes or comes from, a host and port or a
// Bonjour service; and NWEndpoint.Port's reading of a port from text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::plataforma {

class Extremo {
 public:
  enum class Tipo { anfitrionYPuerto, servicio };

  // A host name or an address literal (IPv4, IPv6 with an optional zone).
  static Extremo anfitrionYPuerto(std::string anfitrion, std::uint16_t puerto);
  // A DNS-SD service. An empty domain means the default one ("local.").
  // `interfaz` and `familia` say where a browse saw it (-1: anywhere).
  static Extremo servicio(std::string nombre, std::string tipo, std::string dominio = {}, int interfaz = -1,
                          int familia = -1);

  Tipo tipo() const noexcept { return tipo_; }
  const std::string& anfitrion() const noexcept { return anfitrion_; }
  std::uint16_t puerto() const noexcept { return puerto_; }
  const std::string& nombre() const noexcept { return nombre_; }
  const std::string& tipoDeServicio() const noexcept { return tipoDeServicio_; }
  const std::string& dominio() const noexcept { return dominio_; }
  int interfaz() const noexcept { return interfaz_; }
  int familia() const noexcept { return familia_; }

  // "host:port" ("[v6]:port"), or "name.type.domain" for a service.
  std::string descripcion() const;

  bool operator==(const Extremo&) const = default;

 private:
  Extremo() = default;
  Tipo tipo_ = Tipo::anfitrionYPuerto;
  std::string anfitrion_;
  std::uint16_t puerto_ = 0;
  std::string nombre_;
  std::string tipoDeServicio_;
  std::string dominio_;
  int interfaz_ = -1;
  int familia_ = -1;
};

// A port written in decimal digits only, 0 to 65535; absent otherwise.
std::optional<std::uint16_t> puertoDesdeTexto(std::string_view texto);

// IPv4Address and IPv6Address read from text: the address's raw bytes (4 or
// 16; a zone is left out), or absent for a host name or anything else.
std::optional<std::vector<std::uint8_t>> bytesDeDireccion(std::string_view texto);

}  // namespace zv::plataforma
