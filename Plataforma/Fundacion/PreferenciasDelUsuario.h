#pragma once
// The user defaults: typed values by key, kept in one JSON file written
// atomically on every change. Thread-safe.
//
// Texts, integers, booleans, reals, arrays of integers and dictionaries from
// text to text have a type of their own. Any other value found in the file
// (a nested array, a mixed dictionary, null, an integer beyond 64 bits) is
// kept as it was and written back unchanged, so that no change of one key
// loses another.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <map>
#include <variant>
#include <vector>

namespace zv::plataforma {

using ListaDeEnteros = std::vector<std::int64_t>;
using DiccionarioDeTextos = std::map<std::string, std::string>;
// A value of a type this program does not write, as JSON text.
struct ValorSinTipo {
  std::string json;
  bool operator==(const ValorSinTipo&) const = default;
};

using ValorDePreferencia =
    std::variant<std::string, std::int64_t, bool, double, ListaDeEnteros, DiccionarioDeTextos, ValorSinTipo>;

class PreferenciasDelUsuario {
 public:
  // UserDefaults.standard: the file "preferencias.json" in the folder
  // "dev.quillomar.veltan" of the user's config folder.
  static PreferenciasDelUsuario& estandar();
  // Points the standard defaults at another file (tests), reloading it.
  static void fijarArchivoEstandar(std::optional<std::filesystem::path> archivo);

  explicit PreferenciasDelUsuario(std::optional<std::filesystem::path> archivo);

  std::optional<ValorDePreferencia> valor(const std::string& clave) const;
  // object(forKey:) is a text.
  std::optional<std::string> texto(const std::string& clave) const;
  // integer(forKey:): 0 when absent or not a number.
  std::int64_t entero(const std::string& clave) const;
  // bool(forKey:): false when absent.
  bool booleano(const std::string& clave) const;
  // double(forKey:): 0 when absent.
  double doble(const std::string& clave) const;
  // An array whose every element is an integer; absent otherwise.
  std::optional<ListaDeEnteros> listaDeEnteros(const std::string& clave) const;
  // A dictionary whose every value is a text; absent otherwise.
  std::optional<DiccionarioDeTextos> diccionarioDeTextos(const std::string& clave) const;

  void fijar(const std::string& clave, ValorDePreferencia valor);
  void quitar(const std::string& clave);

  const std::optional<std::filesystem::path>& archivo() const noexcept { return archivo_; }
  void recargar();

 private:
  void cargarBloqueado();
  void guardarBloqueado() const;
  mutable std::mutex candado_;
  std::optional<std::filesystem::path> archivo_;
  std::map<std::string, ValorDePreferencia> valores_;
};

}  // namespace zv::plataforma
