/*
 * Whole-file reads and writes over POSIX calls, plus setting a damaged file aside. A write fills a
 * temporary file in the destination's own folder and gives it the final name only once its data is
 * flushed. A read checks the file type before and after opening and holds the size limit through
 * the loop. An errno is saved before the descriptor is closed, since close may change it.
 */
#include "Plataforma/Fundacion/Archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

namespace zv::plataforma {

bool escribirAtomicamente(const std::filesystem::path& destino, std::string_view contenido, mode_t modo) {
  // A bare file name has an empty parent path, so "." stands in. The temporary must share the
  // destination's file system, because rename cannot cross to another.
  const auto carpeta = destino.parent_path().empty() ? std::filesystem::path(".") : destino.parent_path();
  std::string plantilla = (carpeta / ("." + destino.filename().string() + ".XXXXXX")).string();
  // mkstemp writes the chosen characters over the X's in place, so it needs a mutable,
  // NUL-terminated copy.
  std::vector<char> nombre(plantilla.begin(), plantilla.end());
  nombre.push_back('\0');
  int fd = ::mkstemp(nombre.data());
  if (fd < 0) return false;
  // mkstemp creates the file with mode 0600; fchmod sets the requested one without the umask
  // cutting it down.
  bool bien = ::fchmod(fd, modo) == 0;
  const char* p = contenido.data();
  std::size_t quedan = contenido.size();
  while (bien && quedan > 0) {
    ssize_t n = ::write(fd, p, quedan);
    if (n < 0) {
      if (errno == EINTR) continue;
      bien = false;
      break;
    }
    p += n;
    quedan -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on a
  // partial file.
  bien = bien && ::fsync(fd) == 0;
  // close comes first in the expression so that it runs after a failure too, and its own error
  // counts.
  bien = (::close(fd) == 0) && bien;
  if (bien) bien = ::rename(nombre.data(), destino.c_str()) == 0;
  if (!bien) {
    ::unlink(nombre.data());
    return false;
  }
  // Flushing the folder makes the rename itself durable. The new content is already in place, so a
  // failure here does not change the result.
  int dir = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<std::string> leerArchivo(const std::filesystem::path& ruta) {
  auto leido = leerArchivoEntero(ruta);
  if (!leido) return std::nullopt;
  return std::move(*leido);
}

std::expected<std::string, int> leerArchivoEntero(const std::filesystem::path& ruta, std::size_t limite) {
  // Only a regular file is opened: opening a pipe waits for a writer, and a
  // device may do anything on open. Non-blocking as well, for what may have
  // been swapped in between the look and the open.
  struct stat datos {};
  if (::stat(ruta.c_str(), &datos) != 0) return std::unexpected(errno);
  if (S_ISDIR(datos.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(datos.st_mode)) return std::unexpected(EINVAL);
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  int error = 0;
  // Asks the descriptor, not the path, so the verdict is about the file that is really read.
  if (::fstat(fd, &datos) != 0)
    error = errno;
  else if (S_ISDIR(datos.st_mode))
    error = EISDIR;
  else if (!S_ISREG(datos.st_mode))
    error = EINVAL;
  else if (static_cast<std::uintmax_t>(datos.st_size) > limite)
    error = EFBIG;
  std::string texto;
  char bloque[8192];
  while (!error) {
    const auto n = ::read(fd, bloque, sizeof bloque);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    // A file that grows while it is read is held to the same limit.
    if (texto.size() + static_cast<std::size_t>(n) > limite) error = EFBIG;
    else texto.append(bloque, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error) return std::unexpected(error);
  return texto;
}

std::string textoDeErrorDeArchivo(int error) {
  return error == EINVAL ? "no es un archivo" : std::error_code(error, std::generic_category()).message();
}

std::expected<std::filesystem::path, int> apartarArchivoDanado(const std::filesystem::path& ruta) {
  char marca[32];
  const std::time_t ahora = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&ahora, &tm);
  std::strftime(marca, sizeof marca, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = ruta.string() + ".danado-" + marca;
  // The time has one-second steps, so names can collide: n = 1 tries the bare name, then "-2" up
  // to "-999". RENAME_NOREPLACE makes the check and the move a single step; errors other than
  // EEXIST end the search.
  for (int n = 1; n < 1000; ++n) {
    const std::string destino = n == 1 ? base : base + "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, ruta.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) return destino;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace zv::plataforma
