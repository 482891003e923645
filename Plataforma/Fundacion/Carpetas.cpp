/*
 * Resolves the user's folders from a process-wide override when one is set, else from the
 * environment. The override is a flag and a value under one mutex, and folders derived from the
 * home follow it.
 */
#include "Plataforma/Fundacion/Carpetas.h"

#include <cstdlib>
#include <mutex>

namespace zv::plataforma {
namespace {
std::mutex candado;
// Kept apart from the value because an empty hogarFijado is itself a valid override: no home.
bool fijado = false;
std::optional<std::filesystem::path> hogarFijado;

// A variable that is set but empty counts as unset.
std::optional<std::filesystem::path> variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}
}  // namespace

std::optional<std::filesystem::path> Carpetas::hogar() {
  {
    std::lock_guard bloqueo(candado);
    if (fijado) return hogarFijado;
  }
  return variable("HOME");
}

std::optional<std::filesystem::path> Carpetas::biblioteca() {
  auto h = hogar();
  if (!h) return std::nullopt;
  return *h / "Library";
}

std::optional<std::filesystem::path> Carpetas::descargas() {
  auto h = hogar();
  if (!h) return std::nullopt;
  return *h / "Downloads";
}

std::filesystem::path Carpetas::temporal() {
  std::error_code e;
  auto t = std::filesystem::temp_directory_path(e);
  return e ? std::filesystem::path("/tmp") : t;
}

std::optional<std::filesystem::path> Carpetas::configuracion() {
  {
    // A fixed home wins over XDG_CONFIG_HOME, which would otherwise lead back to the real
    // environment. The lock ends with this block because hogar() takes the same non-recursive
    // mutex.
    std::lock_guard bloqueo(candado);
    if (fijado) {
      if (!hogarFijado) return std::nullopt;
      return *hogarFijado / ".config";
    }
  }
  if (auto x = variable("XDG_CONFIG_HOME")) return x;
  auto h = hogar();
  if (!h) return std::nullopt;
  return *h / ".config";
}

void Carpetas::fijarHogar(std::optional<std::filesystem::path> h) {
  std::lock_guard bloqueo(candado);
  fijado = true;
  hogarFijado = std::move(h);
}

void Carpetas::restablecerHogar() {
  std::lock_guard bloqueo(candado);
  fijado = false;
  hogarFijado.reset();
}

}  // namespace zv::plataforma
