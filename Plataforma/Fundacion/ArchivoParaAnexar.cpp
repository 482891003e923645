#include "Plataforma/Fundacion/ArchivoParaAnexar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zv::plataforma {

namespace {

std::error_code noEsUnArchivo(const struct stat& datos) {
  return std::error_code(S_ISDIR(datos.st_mode) ? EISDIR : EINVAL, std::generic_category());
}

}  // namespace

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
    // Only a regular file takes appends: a pipe or device put where the
    // file was is never opened (that may wait, or do anything), and what is
    // written is never sent somewhere else.
    struct stat enLaRuta {};
    const int r = opciones_.seguirEnlaces ? ::stat(ruta_.c_str(), &enLaRuta) : ::lstat(ruta_.c_str(), &enLaRuta);
    if (r == 0 && S_ISLNK(enLaRuta.st_mode)) return std::unexpected(std::error_code(ELOOP, std::generic_category()));
    if (r == 0 && !S_ISREG(enLaRuta.st_mode)) return std::unexpected(noEsUnArchivo(enLaRuta));
    // Non-blocking as well, for what may be swapped in meanwhile; appends
    // to a regular file are not affected.
    int banderas = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!opciones_.seguirEnlaces) banderas |= O_NOFOLLOW;
    int fd;
    do {
      fd = ::open(ruta_.c_str(), banderas, opciones_.modo);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    struct stat abierto {};
    if (::fstat(fd, &abierto) != 0 || !S_ISREG(abierto.st_mode)) {
      ::close(fd);
      return std::unexpected(noEsUnArchivo(abierto));
    }
    fd_ = fd;
  }
  return {};
}

std::expected<void, std::error_code> ArchivoParaAnexar::anexar(std::span<const std::uint8_t> datos) {
  if (auto abierto = abrir(); !abierto) return abierto;
  struct stat antes {};
  if (::fstat(fd_, &antes) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::size_t escritos = 0;
  while (escritos < datos.size()) {
    const ssize_t n = ::write(fd_, datos.data() + escritos, datos.size() - escritos);
    if (n >= 0) {
      escritos += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    const std::error_code error(errno, std::generic_category());
    // A part left behind (a disk that filled up midway) would put whatever
    // comes next out of step: it is cut off, unless someone else appended
    // after it meanwhile.
    struct stat ahora {};
    if (escritos > 0 && ::fstat(fd_, &ahora) == 0 &&
        ahora.st_size == antes.st_size + static_cast<off_t>(escritos))
      (void)::ftruncate(fd_, antes.st_size);
    return std::unexpected(error);
  }
  return {};
}

}  // namespace zv::plataforma
