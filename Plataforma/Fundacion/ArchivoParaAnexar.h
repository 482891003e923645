#pragma once
// A file that lines or records are appended to, kept open between appends so
// that a process short of descriptors can still write to it. Before each
// append it checks that its path still names the open file: one removed,
// renamed away or replaced (by the size rule of the log, by the user) is let
// go and the path opened afresh, so nothing is written into a file nobody
// can see any more.
//
// Not thread-safe: one owner, or one queue, at a time.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace zv::plataforma {

class ArchivoParaAnexar {
 public:
  struct Opciones {
    // The mode of a file it creates.
    mode_t modo = 0644;
    // False: a symbolic link at the path is never followed (the open fails
    // with ELOOP), for a file whose contents others must not redirect.
    bool seguirEnlaces = true;
  };

  explicit ArchivoParaAnexar(std::filesystem::path ruta) : ArchivoParaAnexar(std::move(ruta), Opciones{}) {}
  ArchivoParaAnexar(std::filesystem::path ruta, Opciones opciones);
  ~ArchivoParaAnexar();
  ArchivoParaAnexar(const ArchivoParaAnexar&) = delete;
  ArchivoParaAnexar& operator=(const ArchivoParaAnexar&) = delete;

  // All of `datos` at the end of the file at the path, created when missing;
  // or the error that kept them out, and then none of them: what a failed
  // write left of them is cut off again. What is no regular file (EISDIR,
  // EINVAL; ELOOP for a link not to be followed) takes nothing.
  std::expected<void, std::error_code> anexar(std::span<const std::uint8_t> datos);
  std::expected<void, std::error_code> anexar(std::string_view texto) {
    return anexar(std::span(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()));
  }
  // Opens the file at the path now (created when missing), unless the one
  // open is still there: what a later append would do first.
  std::expected<void, std::error_code> abrir();
  // Lets the open file go; the next append opens the path again.
  void cerrar() noexcept;

  const std::filesystem::path& ruta() const noexcept { return ruta_; }

 private:
  // True when the open descriptor is still the file the path names.
  bool sigueEnSuRuta() const noexcept;

  std::filesystem::path ruta_;
  Opciones opciones_;
  int fd_ = -1;
};

}  // namespace zv::plataforma
