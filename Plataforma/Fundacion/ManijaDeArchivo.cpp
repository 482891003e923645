/*
 * Wraps one POSIX descriptor in a move-only owner and lets tests disturb its operations by file
 * name. An operation first runs the hooks registered for it, then looks for an injected failure,
 * and only then reaches the system; closing differs, since the descriptor is really closed before
 * an injected error is reported. The injections sit in one process-wide table behind a mutex,
 * while the count of open handles is a separate atomic. Opens, reads and writes interrupted by a
 * signal are tried again.
 */
#include "Plataforma/Fundacion/ManijaDeArchivo.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zv::plataforma {
namespace {

// `trasBytes` counts only for writes; the other operations fail at once whatever it holds.
struct Fallo {
  ManijaDeArchivo::Operacion operacion;
  std::string nombre;
  std::errc error;
  std::uint64_t trasBytes;
};

struct Retencion {
  ManijaDeArchivo::Operacion operacion;
  std::string nombre;
  std::function<void()> alLlegar;
};

struct Inyecciones {
  std::mutex candado;
  std::vector<Fallo> fallos;
  // A rate of 0 means no slowdown, and a second call to frenar for the same name replaces the
  // first rate.
  std::map<std::string, std::uint64_t> frenados;  // file name to bytes per second
  std::vector<Retencion> retenciones;
};

// Never destroyed: a writer on the pool, which is never joined, may still
// read it while the process exits.
Inyecciones& inyecciones() {
  static Inyecciones* i = new Inyecciones;
  return *i;
}

// Raised by the constructor that takes a descriptor and lowered in cerrar. Moves leave it alone,
// because the descriptor only changes owner.
std::atomic<int> abiertasAhora{0};

// The injected failure of that operation on that file, if any; for writes,
// only once `escritos` plus what is about to be written passes its mark.
std::optional<Fallo> falloPara(ManijaDeArchivo::Operacion operacion, const std::filesystem::path& ruta) {
  auto& i = inyecciones();
  std::lock_guard bloqueo(i.candado);
  if (i.fallos.empty()) return std::nullopt;
  const auto nombre = ruta.filename().string();
  // The first match wins, so a second failure registered for the same operation and name has no
  // effect until reiniciar. The result is a copy, usable after the lock is released.
  for (const auto& f : i.fallos)
    if (f.operacion == operacion && f.nombre == nombre) return f;
  return std::nullopt;
}

// Calls what a test hooked to that operation on that file, outside the
// injections' lock.
void retenerSiToca(ManijaDeArchivo::Operacion operacion, const std::filesystem::path& ruta) {
  // The hooks are copied under the lock and called after it is released: one that blocks does not
  // keep other threads from the table, and one may itself call fallar or reiniciar without
  // deadlock.
  std::vector<std::function<void()>> llamar;
  {
    auto& i = inyecciones();
    std::lock_guard bloqueo(i.candado);
    if (i.retenciones.empty()) return;
    const auto nombre = ruta.filename().string();
    for (const auto& r : i.retenciones)
      if (r.operacion == operacion && r.nombre == nombre) llamar.push_back(r.alLlegar);
  }
  for (const auto& f : llamar) f();
}

// How long a write of `bytes` to that file takes on a slowed disk.
std::chrono::nanoseconds demoraPara(const std::filesystem::path& ruta, std::size_t bytes) {
  auto& i = inyecciones();
  std::lock_guard bloqueo(i.candado);
  if (i.frenados.empty()) return {};
  const auto f = i.frenados.find(ruta.filename().string());
  if (f == i.frenados.end() || f->second == 0) return {};
  // Worked out in double because the product with 1e9 would overflow 64 bits for very large
  // writes. For example, 1,000,000 bytes at 500,000 per second give 2e9 ns, two seconds.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(double(bytes) * 1e9 / double(f->second)));
}

// Uses the generic category, the same one std::make_error_code gives an std::errc, so real and
// injected errors compare alike.
std::error_code errorDe(int e) { return std::error_code(e, std::generic_category()); }

}  // namespace

// Takes over a descriptor that is already open; the factories call it only after open has
// succeeded, which keeps the count right.
ManijaDeArchivo::ManijaDeArchivo(int fd, std::filesystem::path ruta) : fd_(fd), ruta_(std::move(ruta)) {
  abiertasAhora.fetch_add(1);
}

// The source is left with -1, so its destructor closes nothing.
ManijaDeArchivo::ManijaDeArchivo(ManijaDeArchivo&& otra) noexcept
    : fd_(std::exchange(otra.fd_, -1)), ruta_(std::move(otra.ruta_)), escritos_(otra.escritos_) {}

// The descriptor held so far is closed first and its error dropped. Without the self check,
// assigning a handle to itself would close the file it must keep.
ManijaDeArchivo& ManijaDeArchivo::operator=(ManijaDeArchivo&& otra) noexcept {
  if (this != &otra) {
    (void)cerrar();
    fd_ = std::exchange(otra.fd_, -1);
    ruta_ = std::move(otra.ruta_);
    escritos_ = otra.escritos_;
  }
  return *this;
}

ManijaDeArchivo::~ManijaDeArchivo() { (void)cerrar(); }

std::expected<ManijaDeArchivo, std::error_code> ManijaDeArchivo::crearNuevo(const std::filesystem::path& ruta) {
  // Hooks run before the failure is looked up, so a hook can register a failure that hits this
  // very call.
  retenerSiToca(Operacion::abrir, ruta);
  if (auto f = falloPara(Operacion::abrir, ruta)) return std::unexpected(std::make_error_code(f->error));
  int fd;
  do {
    // O_EXCL refuses any existing name, a symbolic link included, and O_CLOEXEC keeps the
    // descriptor out of programs started with exec. The process's umask may narrow 0644.
    fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errorDe(errno));
  return ManijaDeArchivo(fd, ruta);
}

// Symbolic links are followed here, unlike in crearNuevo.
std::expected<ManijaDeArchivo, std::error_code> ManijaDeArchivo::abrirParaLeer(const std::filesystem::path& ruta) {
  retenerSiToca(Operacion::abrir, ruta);
  if (auto f = falloPara(Operacion::abrir, ruta)) return std::unexpected(std::make_error_code(f->error));
  int fd;
  do {
    // Non-blocking, so that a pipe put where a file was cannot stall the
    // caller; regular files read as usual.
    fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errorDe(errno));
  return ManijaDeArchivo(fd, ruta);
}

std::expected<std::vector<std::uint8_t>, std::error_code> ManijaDeArchivo::leer(std::size_t hasta) {
  if (fd_ < 0) return std::unexpected(errorDe(EBADF));
  retenerSiToca(Operacion::leer, ruta_);
  if (auto f = falloPara(Operacion::leer, ruta_)) return std::unexpected(std::make_error_code(f->error));
  // The full `hasta` is allocated at once and trimmed at the end. With 30 bytes left, leer(100)
  // gets 30, then 0 from the next read, and returns 30 bytes.
  std::vector<std::uint8_t> datos(hasta);
  std::size_t leidos = 0;
  while (leidos < hasta) {
    const ssize_t n = ::read(fd_, datos.data() + leidos, hasta - leidos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errorDe(errno));
    }
    if (n == 0) break;
    leidos += static_cast<std::size_t>(n);
  }
  datos.resize(leidos);
  return datos;
}

std::expected<void, std::error_code> ManijaDeArchivo::escribir(std::span<const std::uint8_t> datos) {
  if (fd_ < 0) return std::unexpected(errorDe(EBADF));
  retenerSiToca(Operacion::escribir, ruta_);
  auto resto = datos;
  // An injected failure writes what fits below its mark, then fails as a
  // full disk would.
  std::optional<std::error_code> despues;
  // With a mark of 10 and 8 bytes already written through this handle, a write of 5 passes it (13
  // > 10): 2 bytes still fit and are written, then the error is returned. A write ending exactly
  // at the mark succeeds.
  if (auto f = falloPara(Operacion::escribir, ruta_); f && escritos_ + resto.size() > f->trasBytes) {
    const auto caben = f->trasBytes > escritos_ ? f->trasBytes - escritos_ : 0;
    resto = resto.first(static_cast<std::size_t>(caben));
    despues = std::make_error_code(f->error);
  }
  // The delay covers only the bytes left after the cut above, and passes before they are written.
  if (const auto demora = demoraPara(ruta_, resto.size()); demora.count() > 0) std::this_thread::sleep_for(demora);
  while (!resto.empty()) {
    const ssize_t n = ::write(fd_, resto.data(), resto.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errorDe(errno));
    }
    // Counts only what the system took, so the mark stays exact after short writes and after an
    // error midway.
    escritos_ += static_cast<std::uint64_t>(n);
    resto = resto.subspan(static_cast<std::size_t>(n));
  }
  if (despues) return std::unexpected(*despues);
  return {};
}

std::expected<void, std::error_code> ManijaDeArchivo::cerrar() {
  if (fd_ < 0) return {};
  retenerSiToca(Operacion::cerrar, ruta_);
  // Cleared before closing, so a later call or the destructor finds nothing left to close.
  const int fd = std::exchange(fd_, -1);
  abiertasAhora.fetch_sub(1);
  // The descriptor is gone whatever close answers (EINTR included), so it is
  // never closed twice.
  const int r = ::close(fd);
  // Saved at once, since the lookup below may change errno.
  const int e = errno;
  // Reported only after the real close, so an injected failure leaks no descriptor and the count
  // stays true.
  if (auto f = falloPara(Operacion::cerrar, ruta_)) return std::unexpected(std::make_error_code(f->error));
  if (r != 0 && e != EINTR) return std::unexpected(errorDe(e));
  return {};
}

std::expected<void, std::error_code> ManijaDeArchivo::quitar(const std::filesystem::path& ruta) {
  retenerSiToca(Operacion::quitar, ruta);
  if (auto f = falloPara(Operacion::quitar, ruta)) return std::unexpected(std::make_error_code(f->error));
  std::error_code e;
  // The overload with an error code does not throw; for a missing name it returns false and leaves
  // `e` clear.
  std::filesystem::remove(ruta, e);
  if (e) return std::unexpected(e);
  return {};
}

void ManijaDeArchivo::fallar(Operacion operacion, std::string nombre, std::errc error, std::uint64_t trasBytes) {
  auto& i = inyecciones();
  std::lock_guard bloqueo(i.candado);
  i.fallos.push_back({operacion, std::move(nombre), error, trasBytes});
}

void ManijaDeArchivo::frenar(std::string nombre, std::uint64_t bytesPorSegundo) {
  auto& i = inyecciones();
  std::lock_guard bloqueo(i.candado);
  i.frenados[std::move(nombre)] = bytesPorSegundo;
}

void ManijaDeArchivo::retener(Operacion operacion, std::string nombre, std::function<void()> alLlegar) {
  auto& i = inyecciones();
  std::lock_guard bloqueo(i.candado);
  i.retenciones.push_back({operacion, std::move(nombre), std::move(alLlegar)});
}

// A hook that an operation has already copied from the table may still run after this.
void ManijaDeArchivo::reiniciar() {
  auto& i = inyecciones();
  std::lock_guard bloqueo(i.candado);
  i.fallos.clear();
  i.frenados.clear();
  i.retenciones.clear();
}

int ManijaDeArchivo::abiertas() { return abiertasAhora.load(); }

}  // namespace zv::plataforma
