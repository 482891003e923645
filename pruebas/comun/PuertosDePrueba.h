#pragma once
// TCP ports for tests that start listeners of their own: a free one, one
// another program holds, and whether something listens on one.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>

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

// A port for a program this test starts to listen on, which nothing else
// takes meanwhile: it lies below the range the kernel hands to outgoing
// connections (a port bound and let go is from that range, and any
// connection on the machine may take it before the program binds it), and
// it is reserved against other test processes for this process's life by a
// lock on its byte of a file they share. Free on every address when given.
inline std::uint16_t puertoLibre() {
  static std::mutex candado;
  static std::set<std::uint16_t> nuestros;
  static const int reservas = ::open(("/tmp/zv-puertos-de-prueba-" + std::to_string(::getuid())).c_str(),
                                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::lock_guard bloqueo(candado);
  int bajo = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> bajo;
  const int desde = std::max(1024, bajo - 10000);
  if (reservas < 0 || bajo - desde < 1000) return PuertoOcupado(false).puerto();
  const int cuantos = bajo - desde;
  const int inicio = static_cast<int>(std::random_device{}() % static_cast<unsigned>(cuantos));
  for (int i = 0; i < cuantos; ++i) {
    const auto puerto = static_cast<std::uint16_t>(desde + (inicio + i) % cuantos);
    if (nuestros.contains(puerto)) continue;
    struct flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = puerto;
    l.l_len = 1;
    if (::fcntl(reservas, F_OFD_SETLK, &l) != 0) continue;
    nuestros.insert(puerto);
    // Some other program may listen there; the port stays ours all the same.
    const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int no = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 d{};
    d.sin6_family = AF_INET6;
    d.sin6_addr = in6addr_any;
    d.sin6_port = htons(puerto);
    const bool libre = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&d), sizeof d) == 0;
    if (s >= 0) ::close(s);
    if (libre) return puerto;
  }
  return PuertoOcupado(false).puerto();
}

// How many connections wait in the system's accept queue of the socket
// listening on that port; absent when none listens there.
inline std::optional<int> enColaDeAceptar(std::uint16_t puerto) {
  for (const char* archivo : {"/proc/net/tcp6", "/proc/net/tcp"}) {
    std::ifstream f(archivo);
    std::string linea;
    std::getline(f, linea);
    while (std::getline(f, linea)) {
      std::istringstream campos(linea);
      std::string n, local, remoto, estado, colas;
      campos >> n >> local >> remoto >> estado >> colas;
      if (estado != "0A" || std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != puerto) continue;
      return std::stoi(colas.substr(colas.find(':') + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

// Whether something listens on the port. Read from the system's table, not
// tried with a connection: one to a port in the range of outgoing ones may
// connect to itself while nothing listens, and then holds the port from the
// program that was to listen there.
inline bool seEscuchaEn(std::uint16_t puerto) { return enColaDeAceptar(puerto).has_value(); }

}  // namespace zv::pruebas
