#pragma once
// A BSD datagram socket for IPv4 sends (broadcasts included). One owner;
// closed when dropped.
//
// Tests read how many sockets were opened and every destination a send was
// tried to, and inject failures: opening fails, or sends to one destination
// fail.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "Plataforma/Red/InterfacesDeRed.h"

namespace zv::plataforma {

class SocketUDP {
 public:
  static std::expected<SocketUDP, std::error_code> abrirIPv4();

  SocketUDP(SocketUDP&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}
  SocketUDP& operator=(SocketUDP&& otro) noexcept;
  SocketUDP(const SocketUDP&) = delete;
  SocketUDP& operator=(const SocketUDP&) = delete;
  ~SocketUDP();

  // SO_BROADCAST.
  std::expected<void, std::error_code> permitirDifusion();
  // One datagram; the number of bytes the system took.
  std::expected<std::size_t, std::error_code> enviar(std::span<const std::uint8_t> datos, const DireccionIPv4& destino,
                                                     std::uint16_t puerto);

  // --- For tests ------------------------------------------------------------
  struct Envio {
    DireccionIPv4 destino;
    std::uint16_t puerto;
    std::size_t bytes;
    bool operator==(const Envio&) const = default;
  };
  static int aperturas();
  static std::vector<Envio> envios();
  // Opening fails with `error` while set.
  static void fijarFalloDeApertura(std::optional<std::errc> error);
  // Sends to `destino` fail with `error`.
  static void fallarEnvioA(DireccionIPv4 destino, std::errc error);
  // Counts and failures cleared.
  static void reiniciar();

 private:
  explicit SocketUDP(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zv::plataforma
