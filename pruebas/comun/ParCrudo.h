#pragma once
// A raw TCP peer of a signalling port on loopback, as a stranger on the
// network meets the host: it writes frame headers and bytes of its own
// choosing, reads the host's framed records, and sees when the host ends
// the connection. Blocking sockets; one thread uses a peer at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "Nucleo/Protocolo/Presentacion.h"

namespace zv::pruebas {

class ParCrudo {
 public:
  explicit ParCrudo(std::uint16_t puerto) : ParCrudo(puerto, INADDR_LOOPBACK) {}
  // From another loopback address (127.0.0.x, host byte order), as a
  // second machine on the network would come.
  ParCrudo(std::uint16_t puerto, in_addr_t origen) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in d{};
    d.sin_family = AF_INET;
    if (origen != INADDR_LOOPBACK) {
      d.sin_addr.s_addr = htonl(origen);
      if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) cerrar();
    }
    d.sin_port = htons(puerto);
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) cerrar();
  }
  // A connection already made to the host, from any address or family;
  // the peer closes it.
  static ParCrudo adoptar(int conectado) { return ParCrudo(Adoptado{}, conectado); }
  ~ParCrudo() { cerrar(); }
  ParCrudo(ParCrudo&& otro) noexcept
      : fd_(std::exchange(otro.fd_, -1)),
        entrada_(std::move(otro.entrada_)),
        recibidos_(otro.recibidos_),
        finDeEntrada_(otro.finDeEntrada_) {}
  ParCrudo& operator=(ParCrudo&&) = delete;
  ParCrudo(const ParCrudo&) = delete;

  bool conectado() const { return fd_ >= 0; }
  void cerrar() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  // False once the host has closed or reset the connection.
  bool enviar(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }
  // A frame header announcing `longitud` bytes.
  bool enviarCabecera(std::uint32_t longitud) {
    const std::uint8_t c[4] = {static_cast<std::uint8_t>(longitud >> 24), static_cast<std::uint8_t>(longitud >> 16),
                               static_cast<std::uint8_t>(longitud >> 8), static_cast<std::uint8_t>(longitud)};
    return enviar(c);
  }
  // One record as one frame.
  bool enviarRegistro(const Presentacion& registro) {
    const auto json = registro.json();
    return enviarCabecera(static_cast<std::uint32_t>(json.size())) &&
           enviar(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  }

  // The host's next record; absent when none came whole within `limite`.
  std::optional<Presentacion> leerRegistro(std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    if (!leerHasta(4, hasta)) return std::nullopt;
    const std::uint32_t l = (std::uint32_t{entrada_[0]} << 24) | (std::uint32_t{entrada_[1]} << 16) |
                            (std::uint32_t{entrada_[2]} << 8) | std::uint32_t{entrada_[3]};
    if (!leerHasta(4 + std::size_t{l}, hasta)) return std::nullopt;
    auto r = Presentacion::desdeJson(std::string_view(reinterpret_cast<const char*>(entrada_.data()) + 4, l));
    entrada_.erase(entrada_.begin(), entrada_.begin() + 4 + l);
    if (!r) return std::nullopt;
    return *r;
  }

  // How long until the host ended the connection, reading (and keeping)
  // whatever it sent first; absent when it is still open at `limite`.
  std::optional<std::chrono::milliseconds> esperarCierre(std::chrono::milliseconds limite) {
    const auto inicio = std::chrono::steady_clock::now();
    while (!finDeEntrada_) {
      if (!leerAlgo(inicio + limite)) break;
    }
    if (!finDeEntrada_) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  }

  // Bytes the host has sent on this connection so far.
  std::size_t recibidos() const { return recibidos_; }

 private:
  struct Adoptado {};
  ParCrudo(Adoptado, int conectado) : fd_(conectado) {}

  bool leerHasta(std::size_t n, std::chrono::steady_clock::time_point hasta) {
    while (entrada_.size() < n)
      if (finDeEntrada_ || !leerAlgo(hasta)) return false;
    return true;
  }
  // One read; false when nothing came before `hasta`.
  bool leerAlgo(std::chrono::steady_clock::time_point hasta) {
    const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (queda.count() <= 0 || ::poll(&p, 1, static_cast<int>(queda.count())) <= 0) return false;
    std::uint8_t b[65536];
    const auto n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) {
      finDeEntrada_ = true;  // closed, or reset
      return true;
    }
    entrada_.insert(entrada_.end(), b, b + n);
    recibidos_ += static_cast<std::size_t>(n);
    return true;
  }

  int fd_;
  std::vector<std::uint8_t> entrada_;
  std::size_t recibidos_ = 0;
  bool finDeEntrada_ = false;
};

}  // namespace zv::pruebas
