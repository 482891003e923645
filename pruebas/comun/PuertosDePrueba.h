#pragma once
// Loopback TCP ports for tests that start listeners of their own: a free
// one, one another program holds, and whether something listens on one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace zv::pruebas {

// A socket bound to a free loopback port for its life; listening when asked,
// so that nobody else can listen there.
class PuertoOcupado {
 public:
  explicit PuertoOcupado(bool escuchar = true) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&d), sizeof d);
    socklen_t largo = sizeof d;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&d), &largo);
    puerto_ = ntohs(d.sin_port);
    if (escuchar) ::listen(fd_, 1);
  }
  ~PuertoOcupado() { ::close(fd_); }
  PuertoOcupado(const PuertoOcupado&) = delete;
  PuertoOcupado& operator=(const PuertoOcupado&) = delete;
  std::uint16_t puerto() const { return puerto_; }

 private:
  int fd_;
  std::uint16_t puerto_ = 0;
};

// A port free a moment ago.
inline std::uint16_t puertoLibre() { return PuertoOcupado(false).puerto(); }

// Whether a connection to the loopback port is accepted.
inline bool seEscuchaEn(std::uint16_t puerto) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in d{};
  d.sin_family = AF_INET;
  d.sin_port = htons(puerto);
  d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool conecto = ::connect(s, reinterpret_cast<sockaddr*>(&d), sizeof d) == 0;
  ::close(s);
  return conecto;
}

}  // namespace zv::pruebas
