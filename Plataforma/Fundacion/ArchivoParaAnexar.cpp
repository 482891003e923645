#include "Plataforma/Fundacion/ArchivoParaAnexar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zv::plataforma {

ArchivoParaAnexar::ArchivoParaAnexar(std::filesystem::path ruta, Opciones opciones)
    : ruta_(std::move(ruta)), opciones_(opciones) {}

ArchivoParaAnexar::~ArchivoParaAnexar() { cerrar(); }

void ArchivoParaAnexar::cerrar() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool ArchivoParaAnexar::sigueEnSuRuta() const noexcept {
  struct stat abierto {};
  struct stat enLaRuta {};
  if (::fstat(fd_, &abierto) != 0) return false;
  const int r = opciones_.seguirEnlaces ? ::stat(ruta_.c_str(), &enLaRuta) : ::lstat(ruta_.c_str(), &enLaRuta);
  return r == 0 && abierto.st_dev == enLaRuta.st_dev && abierto.st_ino == enLaRuta.st_ino;
}

std::expected<void, std::error_code> ArchivoParaAnexar::abrir() {
  if (fd_ >= 0 && !sigueEnSuRuta()) cerrar();
  if (fd_ < 0) {
    // Non-blocking, so that a pipe put where the file was cannot stall the
    // writer; appends to a regular file are not affected.
    int banderas = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    if (!opciones_.seguirEnlaces) banderas |= O_NOFOLLOW;
    int fd;
    do {
      fd = ::open(ruta_.c_str(), banderas, opciones_.modo);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    fd_ = fd;
  }
  return {};
}

std::expected<void, std::error_code> ArchivoParaAnexar::anexar(std::span<const std::uint8_t> datos) {
  if (auto abierto = abrir(); !abierto) return abierto;
  while (!datos.empty()) {
    const ssize_t n = ::write(fd_, datos.data(), datos.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    datos = datos.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zv::plataforma
