/*
 * Sends IPv4 datagrams through a POSIX descriptor while keeping a process-wide record that tests
 * read and use to force errors. Opening and sending each pass through that record first, under its
 * mutex; an injected failure ends the call there, before the system is reached. Otherwise the lock
 * is released and the system call runs, so a slow send does not hold up other threads.
 */
#include "Plataforma/Red/SocketUDP.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace zv::plataforma {
namespace {

struct Simulacion {
  std::mutex candado;
  int aperturas = 0;
  std::vector<SocketUDP::Envio> envios;
  std::optional<std::errc> falloDeApertura;
  std::vector<std::pair<DireccionIPv4, std::errc>> fallosDeEnvio;
};

Simulacion& simulacion() {
  static Simulacion s;
  return s;
}

std::error_code errorDe(int e) { return std::error_code(e, std::generic_category()); }

}  // namespace

std::expected<SocketUDP, std::error_code> SocketUDP::abrirIPv4() {
  auto& s = simulacion();
  {
    std::lock_guard bloqueo(s.candado);
    // Counted before the injected failure is looked at, so a failed opening counts too.
    ++s.aperturas;
    if (s.falloDeApertura) return std::unexpected(std::make_error_code(*s.falloDeApertura));
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::unexpected(errorDe(errno));
  return SocketUDP(fd);
}

SocketUDP& SocketUDP::operator=(SocketUDP&& otro) noexcept {
  // Without this test a self-move would close the descriptor and then store its dead number again.
  if (this != &otro) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(otro.fd_, -1);
  }
  return *this;
}

SocketUDP::~SocketUDP() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> SocketUDP::permitirDifusion() {
  const int si = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &si, sizeof si) != 0) return std::unexpected(errorDe(errno));
  return {};
}

std::expected<std::size_t, std::error_code> SocketUDP::enviar(std::span<const std::uint8_t> datos,
                                                              const DireccionIPv4& destino, std::uint16_t puerto) {
  auto& s = simulacion();
  {
    std::lock_guard bloqueo(s.candado);
    // Recorded before any failure is known, so `bytes` is the size asked for, not the size sent.
    s.envios.push_back({destino, puerto, datos.size()});
    // The first entry for a destination wins: a second error set for it has no effect until
    // reiniciar().
    for (const auto& [d, e] : s.fallosDeEnvio)
      if (d == destino) return std::unexpected(std::make_error_code(e));
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(puerto);
  // The address bytes are copied as they stand, so they must already be in network order; only the
  // port is converted.
  std::memcpy(&a.sin_addr, destino.data(), 4);
  ssize_t n;
  // A signal can interrupt the call before anything is sent; the retry adds no second entry to the
  // record.
  do {
    n = ::sendto(fd_, datos.data(), datos.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errorDe(errno));
  return static_cast<std::size_t>(n);
}

int SocketUDP::aperturas() {
  auto& s = simulacion();
  std::lock_guard bloqueo(s.candado);
  return s.aperturas;
}

std::vector<SocketUDP::Envio> SocketUDP::envios() {
  auto& s = simulacion();
  std::lock_guard bloqueo(s.candado);
  return s.envios;
}

void SocketUDP::fijarFalloDeApertura(std::optional<std::errc> error) {
  auto& s = simulacion();
  std::lock_guard bloqueo(s.candado);
  s.falloDeApertura = error;
}

void SocketUDP::fallarEnvioA(DireccionIPv4 destino, std::errc error) {
  auto& s = simulacion();
  std::lock_guard bloqueo(s.candado);
  s.fallosDeEnvio.emplace_back(destino, error);
}

void SocketUDP::reiniciar() {
  auto& s = simulacion();
  std::lock_guard bloqueo(s.candado);
  s.aperturas = 0;
  s.envios.clear();
  s.falloDeApertura.reset();
  s.fallosDeEnvio.clear();
}

}  // namespace zv::plataforma
