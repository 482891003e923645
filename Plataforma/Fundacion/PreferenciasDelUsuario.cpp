/*
 * Holds typed preferences in memory and mirrors them to one JSON file. A load sorts each member of
 * the JSON object into a variant type, the typed readers convert from it on request, and a change
 * rewrites the whole file. Each instance guards its values with `candado_`; the methods ending in
 * Bloqueado expect the caller to hold it already. A load also decides `sinEscribir_`, which stops
 * all saving until a later load clears it.
 */
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <system_error>
#include <memory>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"

namespace zv::plataforma {
namespace {

// Without a configuration folder there is no file, and the standard preferences live in memory
// only.
std::optional<std::filesystem::path> archivoEstandar() {
  auto c = Carpetas::configuracion();
  if (!c) return std::nullopt;
  return *c / "dev.quillomar.veltan" / "preferencias.json";
}

std::mutex candadoEstandar;
// The errno to simulate, 0 for none. It is atomic because instances with different locks read it.
std::atomic<int> falloDeLectura{0};

std::string textoDeError(int error) { return std::error_code(error, std::generic_category()).message(); }

// The parser's message without its tag ("[json.exception.parse_error.101] "),
// which says nothing to a reader.
std::string sinEtiqueta(std::string motivo) {
  if (auto fin = motivo.find("] "); motivo.starts_with("[") && fin != std::string::npos) motivo.erase(0, fin + 2);
  return motivo;
}

std::unique_ptr<PreferenciasDelUsuario>& estandarActual() {
  static std::unique_ptr<PreferenciasDelUsuario> p;
  return p;
}

// An integer that fits in 64 signed bits; nlohmann keeps larger ones apart.
bool enteroConSigno(const nlohmann::json& v) {
  // The parser stores non-negative integers as unsigned, so their range must be checked:
  // 9223372036854775808, one above the maximum, would turn negative as int64_t.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX);
  return v.is_number_integer();
}

ValorDePreferencia valorDeJson(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  if (enteroConSigno(v)) return v.get<std::int64_t>();
  if (v.is_number_float()) return v.get<double>();
  // An empty array passes this test and becomes an empty list of integers, just as an empty object
  // becomes an empty dictionary; both are written back as they were.
  if (v.is_array() && std::all_of(v.begin(), v.end(), enteroConSigno)) return v.get<ListaDeEnteros>();
  // Iterating a JSON object this way visits its values, not key and value pairs.
  if (v.is_object() && std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_string(); })) {
    return v.get<DiccionarioDeTextos>();
  }
  // Receives what no type above holds, such as [1, 2.5], null or an integer that is too large.
  return ValorSinTipo{v.dump()};
}

nlohmann::json jsonDeValor(const ValorDePreferencia& valor) {
  return std::visit(
      [](const auto& x) -> nlohmann::json {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, ValorSinTipo>) {
          // Only text read from the file lands here; anything else writes null.
          auto j = nlohmann::json::parse(x.json, nullptr, false);
          // With exceptions turned off, a bad text gives a discarded value, so a ValorSinTipo
          // passed to fijar cannot make saving throw here.
          return j.is_discarded() ? nlohmann::json(nullptr) : j;
        } else {
          return x;
        }
      },
      valor);
}

// The number a scalar holds, for the typed readers; absent for a text that
// is not one and for collections.
template <class N>
std::optional<N> numeroDe(const ValorDePreferencia& v) {
  if (auto* s = std::get_if<std::string>(&v)) {
    N n{};
    auto [p, e] = std::from_chars(s->data(), s->data() + s->size(), n);
    // The whole text must be consumed: "12" gives 12, while "12px", " 12" and an empty text give
    // nothing. "3.5" is a number for doble but not for entero.
    if (e == std::errc() && p == s->data() + s->size()) return n;
    return std::nullopt;
  }
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<N>(*i);
  if (auto* b = std::get_if<bool>(&v)) return static_cast<N>(*b);
  if (auto* d = std::get_if<double>(&v)) {
    if constexpr (std::is_integral_v<N>) {
      // Converting a double outside the integer's range is undefined behaviour. The bounds lie
      // just inside 2^63, about 9.22e18; within them the fraction is dropped, so 3.9 gives 3 and
      // -3.9 gives -3.
      if (!std::isfinite(*d) || *d >= 9.2e18 || *d <= -9.2e18) return std::nullopt;
    }
    return static_cast<N>(*d);
  }
  return std::nullopt;
}

}  // namespace

PreferenciasDelUsuario& PreferenciasDelUsuario::estandar() {
  std::lock_guard bloqueo(candadoEstandar);
  auto& p = estandarActual();
  if (!p) p = std::make_unique<PreferenciasDelUsuario>(archivoEstandar());
  return *p;
}

void PreferenciasDelUsuario::fijarArchivoEstandar(std::optional<std::filesystem::path> archivo) {
  // The lock order is `candadoEstandar` first and the instance's `candado_` second, as in
  // estandar, whose constructor call also loads under both.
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

// Values that were never written to the file are lost here.
void PreferenciasDelUsuario::recargar() {
  std::lock_guard bloqueo(candado_);
  cargarBloqueado();
}

void PreferenciasDelUsuario::cargarBloqueado() {
  // Everything is reset first, so each early return below leaves an empty map, which means the
  // defaults.
  valores_.clear();
  problema_.reset();
  sinEscribir_ = false;
  if (!archivo_) return;
  const auto ruta = archivo_->string();
  auto leido = falloDeLectura ? std::unexpected(falloDeLectura.load()) : leerArchivoEntero(*archivo_, tamanoMaximo);
  // A missing file is the normal first start: no problem is recorded and saving stays allowed.
  if (!leido && leido.error() == ENOENT) return;
  std::optional<std::string> motivo;
  nlohmann::json j;
  // From here on, damage only fills `motivo` and goes on to the step that sets the file aside,
  // whereas other read errors return with saving turned off.
  if (!leido && leido.error() == EFBIG) {
    motivo = "mide más de " + std::to_string(tamanoMaximo) + " bytes";
  } else if (!leido && leido.error() == EINVAL) {
    // A pipe, socket or device holds no settings.
    motivo = "no es un archivo";
  } else if (!leido) {
    // Whatever it holds may be every setting the user has: it is left alone.
    sinEscribir_ = true;
    problema_ = "no se pudo leer " + ruta + " (" + textoDeError(leido.error()) +
                "); se sigue con los valores predeterminados y no se escribe en él";
    return;
  } else {
    try {
      j = nlohmann::json::parse(*leido);
      // Valid JSON such as [1, 2] still counts as damage, since keys need an object.
      if (!j.is_object()) motivo = "no es un objeto JSON";
    } catch (const nlohmann::json::exception& e) {
      motivo = sinEtiqueta(e.what());
    }
  }
  if (motivo) {
    // Kept aside for the user, never overwritten by the next change.
    auto aparte = apartarArchivoDanado(*archivo_);
    if (aparte) {
      // `sinEscribir_` stays false here, so the next change writes a new file under the old name.
      problema_ = ruta + " está dañado (" + *motivo + "): se guardó aparte como " + aparte->string() +
                  " y se sigue con los valores predeterminados";
    } else {
      sinEscribir_ = true;
      problema_ = ruta + " está dañado (" + *motivo + ") y no se pudo apartar (" + textoDeError(aparte.error()) +
                  "); se sigue con los valores predeterminados y no se escribe en él";
    }
    return;
  }
  for (auto& [clave, v] : j.items()) valores_[clave] = valorDeJson(v);
}

std::optional<std::string> PreferenciasDelUsuario::problema() const {
  std::lock_guard bloqueo(candado_);
  return problema_;
}

// Takes effect at the next load; values already in memory stay.
void PreferenciasDelUsuario::fijarFalloDeLectura(std::optional<int> error) { falloDeLectura = error.value_or(0); }

// Returns a copy, so the typed readers below convert it after the lock is released. They must not
// hold `candado_` when calling this, as the mutex is not recursive.
std::optional<ValorDePreferencia> PreferenciasDelUsuario::valor(const std::string& clave) const {
  std::lock_guard bloqueo(candado_);
  auto it = valores_.find(clave);
  if (it == valores_.end()) return std::nullopt;
  return it->second;
}

// Nothing is converted: a stored number gives no text.
std::optional<std::string> PreferenciasDelUsuario::texto(const std::string& clave) const {
  auto v = valor(clave);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return *s;
  return std::nullopt;
}

std::int64_t PreferenciasDelUsuario::entero(const std::string& clave) const {
  auto v = valor(clave);
  return v ? numeroDe<std::int64_t>(*v).value_or(0) : 0;
}

bool PreferenciasDelUsuario::booleano(const std::string& clave) const {
  auto v = valor(clave);
  if (!v) return false;
  // Only these four spellings are true; "TRUE" and "2" are false.
  if (auto* s = std::get_if<std::string>(&*v)) return *s == "YES" || *s == "yes" || *s == "true" || *s == "1";
  // Read as double so that 0.5 counts as true; as an integer it would become 0.
  return numeroDe<double>(*v).value_or(0) != 0;
}

double PreferenciasDelUsuario::doble(const std::string& clave) const {
  auto v = valor(clave);
  return v ? numeroDe<double>(*v).value_or(0) : 0;
}

std::optional<ListaDeEnteros> PreferenciasDelUsuario::listaDeEnteros(const std::string& clave) const {
  auto v = valor(clave);
  if (!v) return std::nullopt;
  if (auto* l = std::get_if<ListaDeEnteros>(&*v)) return *l;
  return std::nullopt;
}

std::optional<DiccionarioDeTextos> PreferenciasDelUsuario::diccionarioDeTextos(const std::string& clave) const {
  auto v = valor(clave);
  if (!v) return std::nullopt;
  if (auto* d = std::get_if<DiccionarioDeTextos>(&*v)) return *d;
  return std::nullopt;
}

// Saving happens under the same lock as the change, so files are written in the order of the
// changes. An equal value is written again too.
void PreferenciasDelUsuario::fijar(const std::string& clave, ValorDePreferencia valor) {
  std::lock_guard bloqueo(candado_);
  valores_[clave] = std::move(valor);
  guardarBloqueado();
}

void PreferenciasDelUsuario::quitar(const std::string& clave) {
  std::lock_guard bloqueo(candado_);
  // Removing an absent key does not touch the file.
  if (valores_.erase(clave)) guardarBloqueado();
}

void PreferenciasDelUsuario::guardarBloqueado() const {
  if (!archivo_ || sinEscribir_) return;
  // Starts as an object, because an empty map would otherwise be written as null, which the next
  // load would treat as damage.
  nlohmann::json j = nlohmann::json::object();
  for (auto& [clave, v] : valores_) j[clave] = jsonDeValor(v);
  std::error_code e;
  // An error here is not examined: if the folder is still missing, the write after it is what
  // fails.
  std::filesystem::create_directories(archivo_->parent_path(), e);
  // A write that fails keeps the old file; the values stay in memory.
  escribirAtomicamente(*archivo_, j.dump(2), 0600);
}

}  // namespace zv::plataforma
