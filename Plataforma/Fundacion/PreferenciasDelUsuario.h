#pragma once
// The user defaults: typed values by key, kept in one JSON file written
// atomically on every change. Thread-safe.
//
// A file that was read and does not parse (or is no JSON object) is moved
// aside under a name of its own, kept for the user, and the defaults start
// empty; a file that cannot be read at all (permissions, an I/O error) is
// never written over: changes then live in memory only. problema() says
// which of these happened at the last load.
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

  // What went wrong with the file at the last load, as a sentence for the
  // log; absent when it was read or there was none.
  std::optional<std::string> problema() const;

  // A file larger than this is not one this program wrote: it is damaged.
  static constexpr std::size_t tamanoMaximo = 16 << 20;

  // --- Simulated failures ---------------------------------------------
  // Reading any defaults file fails with this errno (EACCES, EIO...) until
  // set back, as a file the user cannot read does.
  static void fijarFalloDeLectura(std::optional<int> error);

 private:
  void cargarBloqueado();
  void guardarBloqueado() const;
  mutable std::mutex candado_;
  std::optional<std::filesystem::path> archivo_;
  std::map<std::string, ValorDePreferencia> valores_;
  std::optional<std::string> problema_;
  // The file could not be read, or was damaged and could not be moved
  // aside: what it holds is kept, nothing is written over it.
  bool sinEscribir_ = false;
};

}  // namespace zv::plataforma
