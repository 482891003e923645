#include "Plataforma/Fundacion/Archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace zv::plataforma {

bool escribirAtomicamente(const std::filesystem::path& destino, std::string_view contenido, mode_t modo) {
  const auto carpeta = destino.parent_path().empty() ? std::filesystem::path(".") : destino.parent_path();
  std::string plantilla = (carpeta / ("." + destino.filename().string() + ".XXXXXX")).string();
  std::vector<char> nombre(plantilla.begin(), plantilla.end());
  nombre.push_back('\0');
  int fd = ::mkstemp(nombre.data());
  if (fd < 0) return false;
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
  bien = bien && ::fsync(fd) == 0;
  bien = (::close(fd) == 0) && bien;
  if (bien) bien = ::rename(nombre.data(), destino.c_str()) == 0;
  if (!bien) {
    ::unlink(nombre.data());
    return false;
  }
  int dir = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<std::string> leerArchivo(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return std::move(ss).str();
}

}  // namespace zv::plataforma
