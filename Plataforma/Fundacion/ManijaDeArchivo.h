#pragma once
// Foundation's FileHandle over a POSIX descriptor: a new file created for
// writing, or an existing one opened for reading. Every write is finished
// (short writes are continued) and the close is checked, so a full disk or a
// failing device is reported instead of lost. One owner at a time; share it
// through a shared_ptr when several threads need it, so the descriptor is
// closed only after the last of them lets go.
//
// Tests inject failures by file name (opening, reading, writing after some
// bytes, closing, removing), slow a file's writes down as a slow disk would,
// hold an operation on a file until they let it go, and read how many
// handles are open.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace zv::plataforma {

class ManijaDeArchivo {
 public:
  // A new, empty file for writing. Never replaces nor follows what is
  // already there: an existing name fails with EEXIST.
  static std::expected<ManijaDeArchivo, std::error_code> crearNuevo(const std::filesystem::path& ruta);
  static std::expected<ManijaDeArchivo, std::error_code> abrirParaLeer(const std::filesystem::path& ruta);
  // Removes the file at `ruta` (the file manager's remove-item; an empty
  // folder too); one already gone is no error. On tmpfs this is where a
  // large file's memory is freed, unless a handle still holds it: then at
  // that handle's close.
  static std::expected<void, std::error_code> quitar(const std::filesystem::path& ruta);

  ManijaDeArchivo(ManijaDeArchivo&& otra) noexcept;
  ManijaDeArchivo& operator=(ManijaDeArchivo&& otra) noexcept;
  ManijaDeArchivo(const ManijaDeArchivo&) = delete;
  ManijaDeArchivo& operator=(const ManijaDeArchivo&) = delete;
  // Closes what is still open; an error then is not reported.
  ~ManijaDeArchivo();

  // Up to `hasta` bytes from the current position; fewer only at the end of
  // the file, none at its end.
  std::expected<std::vector<std::uint8_t>, std::error_code> leer(std::size_t hasta);
  // All of `datos` at the current position, or an error.
  std::expected<void, std::error_code> escribir(std::span<const std::uint8_t> datos);
  // Closes the descriptor and says whether the system took everything.
  // Later calls do nothing and succeed.
  std::expected<void, std::error_code> cerrar();

  bool abierta() const noexcept { return fd_ >= 0; }
  const std::filesystem::path& ruta() const noexcept { return ruta_; }

  // --- Injected failures, by file name (the last path component) ----------
  enum class Operacion { abrir, leer, escribir, cerrar, quitar };
  // The operation fails with `error` on every file of that name; a write
  // fails once `trasBytes` bytes have been written to that file.
  static void fallar(Operacion operacion, std::string nombre, std::errc error, std::uint64_t trasBytes = 0);
  // Every write to a file of that name blocks the caller as long as a disk
  // taking `bytesPorSegundo` would (real time: for integration tests and
  // measurements, not for tests on the virtual clock).
  static void frenar(std::string nombre, std::uint64_t bytesPorSegundo);
  // Every `operacion` on a file of that name first calls `alLlegar` on the
  // thread doing it, which a test may block there to see what else runs
  // meanwhile. `alLlegar` must not start file operations of its own.
  static void retener(Operacion operacion, std::string nombre, std::function<void()> alLlegar);
  // No failures, no slowed or held files; the count of open handles is kept.
  static void reiniciar();
  // Handles open in the process now.
  static int abiertas();

 private:
  ManijaDeArchivo(int fd, std::filesystem::path ruta);
  int fd_ = -1;
  std::filesystem::path ruta_;
  std::uint64_t escritos_ = 0;
};

}  // namespace zv::plataforma
