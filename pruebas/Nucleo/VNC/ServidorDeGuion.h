#pragma once
// A one-connection server on 127.0.0.1 that plays a script against the
// client under test: each step sends bytes, reads an exact count, closes
// its sending side, or resets the connection. Every byte the client sends is recorded, also
// after the script has ended, until the client closes. Plain blocking
// sockets on a thread of its own, so the script reads top-down.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace zv::pruebas {

class ServidorDeGuion {
 public:
  class Sesion {
   public:
    void enviar(std::span<const std::uint8_t> b) {
      std::size_t hecho = 0;
      while (hecho < b.size()) {
        const auto n = ::send(fd_, b.data() + hecho, b.size() - hecho, MSG_NOSIGNAL);
        if (n <= 0) return;
        hecho += static_cast<std::size_t>(n);
      }
    }
    // Exactly `n` bytes, or fewer when the client closed first.
    std::vector<std::uint8_t> recibir(std::size_t n) {
      std::vector<std::uint8_t> b(n);
      std::size_t hecho = 0;
      while (hecho < n) {
        const auto r = ::recv(fd_, b.data() + hecho, n - hecho, 0);
        if (r <= 0) break;
        hecho += static_cast<std::size_t>(r);
      }
      b.resize(hecho);
      dueno_.anotar(b);
      return b;
    }
    // The end of the server's data; what the client sends is still read.
    void cerrar() { ::shutdown(fd_, SHUT_WR); }
    // A reset instead of an orderly end, once the script is over (return
    // false from the step): the client sees its connection fail.
    void abortar() {
      const linger l{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      abortada_ = true;
    }

   private:
    friend class ServidorDeGuion;
    Sesion(int fd, ServidorDeGuion& dueno) : fd_(fd), dueno_(dueno) {}
    int fd_;
    ServidorDeGuion& dueno_;
    bool abortada_ = false;
  };

  // False ends the script early (the client went away).
  using Paso = std::function<bool(Sesion&)>;

  explicit ServidorDeGuion(std::vector<Paso> guion) {
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(escucha_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(escucha_, 1);
    socklen_t largo = sizeof a;
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &largo);
    puerto_ = ntohs(a.sin_port);
    hilo_ = std::thread([this, guion = std::move(guion)] { correr(guion); });
  }

  ~ServidorDeGuion() {
    {
      std::lock_guard b(candado_);
      if (cliente_ >= 0) ::shutdown(cliente_, SHUT_RDWR);
    }
    ::shutdown(escucha_, SHUT_RDWR);
    hilo_.join();
    ::close(escucha_);
  }

  std::uint16_t puerto() const { return puerto_; }

  // Everything the client sent, once the script has run and the client has
  // closed; the test fails when that takes longer than `limite`.
  std::vector<std::uint8_t> recibido(std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    std::unique_lock b(candado_);
    if (!cambio_.wait_for(b, limite, [&] { return terminado_; })) ADD_FAILURE() << "el cliente no cerró a tiempo";
    return registro_;
  }

 private:
  void anotar(std::span<const std::uint8_t> b) {
    std::lock_guard bloqueo(candado_);
    registro_.insert(registro_.end(), b.begin(), b.end());
  }

  void correr(const std::vector<Paso>& guion) {
    const int fd = ::accept(escucha_, nullptr, nullptr);
    if (fd >= 0) {
      const int uno = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
      {
        std::lock_guard b(candado_);
        cliente_ = fd;
      }
      Sesion s(fd, *this);
      for (const auto& paso : guion) {
        if (!paso(s)) break;
      }
      std::uint8_t resto[4096];
      while (!s.abortada_) {
        const auto n = ::recv(fd, resto, sizeof resto, 0);
        if (n <= 0) break;
        anotar({resto, static_cast<std::size_t>(n)});
      }
    }
    std::lock_guard b(candado_);
    if (fd >= 0) ::close(fd);
    cliente_ = -1;
    terminado_ = true;
    cambio_.notify_all();
  }

  int escucha_ = -1;
  std::uint16_t puerto_ = 0;
  std::mutex candado_;
  std::condition_variable cambio_;
  int cliente_ = -1;
  bool terminado_ = false;
  std::vector<std::uint8_t> registro_;
  std::thread hilo_;
};

inline ServidorDeGuion::Paso enviar(std::vector<std::uint8_t> b) {
  return [b = std::move(b)](ServidorDeGuion::Sesion& s) {
    s.enviar(b);
    return true;
  };
}
// One byte a send, so the client sees them in separate pieces.
inline ServidorDeGuion::Paso enviarDeAUno(std::vector<std::uint8_t> b) {
  return [b = std::move(b)](ServidorDeGuion::Sesion& s) {
    for (auto c : b) s.enviar(std::span(&c, 1));
    return true;
  };
}
inline ServidorDeGuion::Paso recibir(std::size_t n) {
  return [n](ServidorDeGuion::Sesion& s) { return s.recibir(n).size() == n; };
}
inline ServidorDeGuion::Paso cerrar() {
  return [](ServidorDeGuion::Sesion& s) {
    s.cerrar();
    return true;
  };
}
inline ServidorDeGuion::Paso abortar() {
  return [](ServidorDeGuion::Sesion& s) {
    s.abortar();
    return false;
  };
}

}  // namespace zv::pruebas
