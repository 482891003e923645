/*
 * Keeps the pasteboard as a list of objects and a change counter, both behind one mutex. vaciar
 * and copiar raise the counter, while escribirObjetos only appends, so a writer calls vaciar first
 * to mark a new change. Reads hand out copies, which later changes do not touch.
 */
#include "Plataforma/AppKit/Portapapeles.h"

#include <mutex>

namespace zv::plataforma {
namespace {

struct Estado {
  std::int64_t cambios = 0;
  std::vector<ObjetoDelPortapapeles> objetos;
};

std::mutex candado;
Estado estado;

}  // namespace

std::int64_t Portapapeles::cuentaDeCambios() {
  std::lock_guard bloqueo(candado);
  return estado.cambios;
}

std::int64_t Portapapeles::vaciar() {
  std::lock_guard bloqueo(candado);
  estado.objetos.clear();
  return ++estado.cambios;
}

bool Portapapeles::escribirObjetos(const std::vector<ObjetoDelPortapapeles>& objetos) {
  std::lock_guard bloqueo(candado);
  estado.objetos.insert(estado.objetos.end(), objetos.begin(), objetos.end());
  return true;
}

std::optional<std::vector<std::filesystem::path>> Portapapeles::leerURLsDeArchivo() {
  std::lock_guard bloqueo(candado);
  std::vector<std::filesystem::path> rutas;
  for (const auto& o : estado.objetos)
    if (const auto* u = std::get_if<URLDeArchivo>(&o)) rutas.push_back(u->ruta);
  if (rutas.empty()) return std::nullopt;
  return rutas;
}

std::optional<std::string> Portapapeles::texto() {
  std::lock_guard bloqueo(candado);
  if (estado.objetos.empty()) return std::nullopt;
  const auto& primero = estado.objetos.front();
  if (const auto* t = std::get_if<std::string>(&primero)) return *t;
  if (const auto* u = std::get_if<OtraURL>(&primero)) return u->texto;
  return "file://" + std::get<URLDeArchivo>(primero).ruta.string();
}

void Portapapeles::reiniciar() {
  std::lock_guard bloqueo(candado);
  // The counter goes back to 0 too, so a count remembered from before can come up again.
  estado = Estado{};
}

void Portapapeles::copiar(const std::vector<ObjetoDelPortapapeles>& objetos) {
  // One lock covers the new count and the new objects, so no reader sees one without the other.
  std::lock_guard bloqueo(candado);
  ++estado.cambios;
  estado.objetos = objetos;
}

void Portapapeles::copiarArchivos(const std::vector<std::filesystem::path>& rutas) {
  std::vector<ObjetoDelPortapapeles> objetos;
  for (const auto& r : rutas) objetos.push_back(URLDeArchivo{r});
  // copiar takes the mutex, which is not recursive, so it must not be held here.
  copiar(objetos);
}

std::vector<ObjetoDelPortapapeles> Portapapeles::contenido() {
  std::lock_guard bloqueo(candado);
  return estado.objetos;
}

}  // namespace zv::plataforma
