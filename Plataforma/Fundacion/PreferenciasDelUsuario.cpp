#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <memory>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"

namespace zv::plataforma {
namespace {

std::optional<std::filesystem::path> archivoEstandar() {
  auto c = Carpetas::configuracion();
  if (!c) return std::nullopt;
  return *c / "dev.quillomar.veltan" / "preferencias.json";
}

std::mutex candadoEstandar;
std::unique_ptr<PreferenciasDelUsuario>& estandarActual() {
  static std::unique_ptr<PreferenciasDelUsuario> p;
  return p;
}

}  // namespace

PreferenciasDelUsuario& PreferenciasDelUsuario::estandar() {
  std::lock_guard bloqueo(candadoEstandar);
  auto& p = estandarActual();
  if (!p) p = std::make_unique<PreferenciasDelUsuario>(archivoEstandar());
  return *p;
}

void PreferenciasDelUsuario::fijarArchivoEstandar(std::optional<std::filesystem::path> archivo) {
  std::lock_guard bloqueo(candadoEstandar);
  auto& p = estandarActual();
  if (!p) {
    p = std::make_unique<PreferenciasDelUsuario>(std::move(archivo));
    return;
  }
  // The instance stays (callers hold references); only its file changes.
  std::lock_guard bloqueoP(p->candado_);
  p->archivo_ = std::move(archivo);
  p->cargarBloqueado();
}

PreferenciasDelUsuario::PreferenciasDelUsuario(std::optional<std::filesystem::path> archivo)
    : archivo_(std::move(archivo)) {
  recargar();
}

void PreferenciasDelUsuario::recargar() {
  std::lock_guard bloqueo(candado_);
  cargarBloqueado();
}

void PreferenciasDelUsuario::cargarBloqueado() {
  valores_.clear();
  if (!archivo_) return;
  auto texto = leerArchivo(*archivo_);
  if (!texto) return;
  // A damaged file is treated as empty; the next change rewrites it.
  auto j = nlohmann::json::parse(*texto, nullptr, false);
  if (!j.is_object()) return;
  for (auto& [clave, v] : j.items()) {
    if (v.is_string()) valores_[clave] = v.get<std::string>();
    else if (v.is_boolean()) valores_[clave] = v.get<bool>();
    else if (v.is_number_integer()) valores_[clave] = v.get<std::int64_t>();
    else if (v.is_number_float()) valores_[clave] = v.get<double>();
  }
}

std::optional<ValorDePreferencia> PreferenciasDelUsuario::valor(const std::string& clave) const {
  std::lock_guard bloqueo(candado_);
  auto it = valores_.find(clave);
  if (it == valores_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> PreferenciasDelUsuario::texto(const std::string& clave) const {
  auto v = valor(clave);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return *s;
  return std::nullopt;
}

std::int64_t PreferenciasDelUsuario::entero(const std::string& clave) const {
  auto v = valor(clave);
  if (!v) return 0;
  return std::visit(
      [](const auto& x) -> std::int64_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          std::int64_t n = 0;
          auto [p, e] = std::from_chars(x.data(), x.data() + x.size(), n);
          return (e == std::errc() && p == x.data() + x.size()) ? n : 0;
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(x) || x >= 9.2e18 || x <= -9.2e18) return 0;
          return static_cast<std::int64_t>(x);
        } else {
          return static_cast<std::int64_t>(x);
        }
      },
      *v);
}

bool PreferenciasDelUsuario::booleano(const std::string& clave) const {
  auto v = valor(clave);
  if (!v) return false;
  return std::visit(
      [](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return x == "YES" || x == "yes" || x == "true" || x == "1";
        } else {
          return x != 0;
        }
      },
      *v);
}

double PreferenciasDelUsuario::doble(const std::string& clave) const {
  auto v = valor(clave);
  if (!v) return 0;
  return std::visit(
      [](const auto& x) -> double {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          double d = 0;
          auto [p, e] = std::from_chars(x.data(), x.data() + x.size(), d);
          return (e == std::errc() && p == x.data() + x.size()) ? d : 0;
        } else {
          return static_cast<double>(x);
        }
      },
      *v);
}

void PreferenciasDelUsuario::fijar(const std::string& clave, ValorDePreferencia valor) {
  std::lock_guard bloqueo(candado_);
  valores_[clave] = std::move(valor);
  guardarBloqueado();
}

void PreferenciasDelUsuario::quitar(const std::string& clave) {
  std::lock_guard bloqueo(candado_);
  if (valores_.erase(clave)) guardarBloqueado();
}

void PreferenciasDelUsuario::guardarBloqueado() const {
  if (!archivo_) return;
  nlohmann::json j = nlohmann::json::object();
  for (auto& [clave, v] : valores_) {
    std::visit([&](const auto& x) { j[clave] = x; }, v);
  }
  std::error_code e;
  std::filesystem::create_directories(archivo_->parent_path(), e);
  // A write that fails keeps the old file; the values stay in memory.
  escribirAtomicamente(*archivo_, j.dump(2), 0600);
}

}  // namespace zv::plataforma
