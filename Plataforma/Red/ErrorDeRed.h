#pragma once
// NWError: a network error as the platform reports it, a POSIX error number
// or a name-service (DNS-SD) error, with the platform's own description.

#include <exception>
#include <string>
#include <system_error>

namespace zv::plataforma {

class ErrorDeRed : public std::exception {
 public:
  enum class Dominio { posix, dns };

  // A POSIX error; its description is the system's text for it (strerror).
  static ErrorDeRed posix(int codigo);
  // A name-resolution or service-discovery error with its library's text.
  static ErrorDeRed dns(int codigo, std::string descripcion);
  // From an Asio or system error code.
  static ErrorDeRed desde(const std::error_code& error);

  Dominio dominio() const noexcept { return dominio_; }
  int codigo() const noexcept { return codigo_; }
  const std::string& descripcion() const noexcept { return descripcion_; }
  const char* what() const noexcept override { return descripcion_.c_str(); }

  bool operator==(const ErrorDeRed& otro) const noexcept {
    return dominio_ == otro.dominio_ && codigo_ == otro.codigo_;
  }

 private:
  ErrorDeRed(Dominio d, int c, std::string texto) : dominio_(d), codigo_(c), descripcion_(std::move(texto)) {}
  Dominio dominio_;
  int codigo_;
  std::string descripcion_;
};

}  // namespace zv::plataforma
