/*
 * Sorts error codes by category into the two domains of ErrorDeRed; POSIX text comes from the
 * generic category, name-resolution text from the library that raised the code.
 */
#include "Plataforma/Red/ErrorDeRed.h"

#include <asio/error.hpp>
#include <cerrno>

namespace zv::plataforma {

ErrorDeRed ErrorDeRed::posix(int codigo) {
  return ErrorDeRed(Dominio::posix, codigo, std::generic_category().message(codigo));
}

ErrorDeRed ErrorDeRed::dns(int codigo, std::string descripcion) {
  return ErrorDeRed(Dominio::dns, codigo, std::move(descripcion));
}

ErrorDeRed ErrorDeRed::desde(const std::error_code& error) {
  const auto& categoria = error.category();
  if (categoria == std::system_category() || categoria == std::generic_category() ||
      categoria == asio::error::get_system_category()) {
    return posix(error.value());
  }
  if (categoria == asio::error::get_netdb_category() || categoria == asio::error::get_addrinfo_category()) {
    return dns(error.value(), error.message());
  }
  // Asio's end of file has no errno of its own, so it counts as a reset; whatever matches no case
  // becomes EIO.
  if (error == asio::error::eof) return posix(ECONNRESET);
  return posix(EIO);
}

}  // namespace zv::plataforma
