/*
 * Answers text lookups from one process-wide table, filled by the first lookup and guarded by a
 * mutex; a key that is not found comes back unchanged.
 */
#include "Plataforma/Fundacion/TextosLocalizados.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Plataforma/Fundacion/Paquete.h"

namespace zv::plataforma {
namespace {
using Tabla = std::map<std::string, std::string, std::less<>>;

std::mutex candado;
std::optional<Tabla> tablaCargada;

Tabla leerDelPaquete() {
  Tabla tabla;
  auto recursos = Paquete::principal().carpetaDeRecursos();
  if (!recursos) return tabla;
  std::ifstream archivo(*recursos / "Localizable.json");
  if (!archivo) return tabla;
  auto json = nlohmann::json::parse(archivo, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return tabla;
  for (auto& [clave, valor] : json.items())
    if (valor.is_string()) tabla.emplace(clave, valor.get<std::string>());
  return tabla;
}
}  // namespace

std::string textoLocalizado(std::string_view clave) {
  std::lock_guard bloqueo(candado);
  // An empty table counts as loaded too, so a failed read is not retried until
  // fijarTablaDeTextos(nullopt) clears it.
  if (!tablaCargada) tablaCargada = leerDelPaquete();
  auto it = tablaCargada->find(clave);
  return it != tablaCargada->end() ? it->second : std::string(clave);
}

std::string textoLocalizado(std::string_view clave, std::string_view argumento) {
  // The lookup takes the non-recursive mutex itself, so it must not be held here.
  std::string texto = textoLocalizado(clave);
  // Only one mark is replaced: "Quedan %lld" with "3" gives "Quedan 3". Stopping there keeps a
  // "%lld" inside the argument intact.
  for (std::string_view marca : {"%@", "%lld"}) {
    if (auto p = texto.find(marca); p != std::string::npos) {
      texto.replace(p, marca.size(), argumento);
      break;
    }
  }
  return texto;
}

void fijarTablaDeTextos(std::optional<Tabla> tabla) {
  std::lock_guard bloqueo(candado);
  tablaCargada = std::move(tabla);
}

}  // namespace zv::plataforma
