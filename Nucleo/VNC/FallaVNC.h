#pragma once
// Why an RFB connection ended. The byte reader, the handshake and the
// decoders throw it; the connection's task reports it once, in its cerrado
// event. Two failures are equal when they are the same case with equal
// payloads.

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace zv {

class FallaVNC : public std::exception {
 public:
  // The transport failed or the server closed the connection.
  struct Red {
    std::string texto;
    bool operator==(const Red&) const = default;
  };
  // The server broke the protocol, or a local step failed.
  struct Protocolo {
    std::string texto;
    bool operator==(const Protocolo&) const = default;
  };
  // The server refused the credentials; its reason when it gave one.
  struct Contrasena {
    std::optional<std::string> motivo;
    bool operator==(const Contrasena&) const = default;
  };
  // Nothing this client supports was offered; the offered types.
  struct Seguridad {
    std::vector<std::uint8_t> ofrecidos;
    bool operator==(const Seguridad&) const = default;
  };
  struct FaltaContrasena {
    bool operator==(const FaltaContrasena&) const = default;
  };
  struct FaltaUsuario {
    bool operator==(const FaltaUsuario&) const = default;
  };
  using Caso = std::variant<Red, Protocolo, Contrasena, Seguridad, FaltaContrasena, FaltaUsuario>;

  explicit FallaVNC(Caso c);

  static FallaVNC red(std::string texto) { return FallaVNC(Red{std::move(texto)}); }
  static FallaVNC protocolo(std::string texto) { return FallaVNC(Protocolo{std::move(texto)}); }
  static FallaVNC contrasena(std::optional<std::string> motivo = std::nullopt) {
    return FallaVNC(Contrasena{std::move(motivo)});
  }
  static FallaVNC seguridad(std::vector<std::uint8_t> ofrecidos) { return FallaVNC(Seguridad{std::move(ofrecidos)}); }
  static FallaVNC faltaContrasena() { return FallaVNC(FaltaContrasena{}); }
  static FallaVNC faltaUsuario() { return FallaVNC(FaltaUsuario{}); }

  template <class C>
  const C* como() const noexcept {
    return std::get_if<C>(&caso);
  }
  bool operator==(const FallaVNC& otra) const { return caso == otra.caso; }

  // The case and its payload, for logs and test output.
  const std::string& descripcion() const noexcept { return descripcion_; }
  const char* what() const noexcept override { return descripcion_.c_str(); }

  Caso caso;

 private:
  std::string descripcion_;
};

inline std::ostream& operator<<(std::ostream& o, const FallaVNC& f) { return o << f.descripcion(); }

}  // namespace zv
