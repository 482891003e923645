/*
 * Stores the sleep switch as an integer in a JSON settings file, which is read afresh on each
 * call, with nothing cached in memory.
 */
#include "Plataforma/IOKit/AjustesDeEnergia.h"

#include <nlohmann/json.hpp>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"

namespace zv::plataforma {
namespace {

constexpr const char* claveDeSueno = "disablesleep";

nlohmann::json leer(const std::filesystem::path& ruta) {
  auto texto = leerArchivo(ruta);
  if (!texto) return nlohmann::json::object();
  auto j = nlohmann::json::parse(*texto, nullptr, false);
  // A missing file, a parse failure and a non-object all become an empty object, so callers can
  // search or assign keys without checking.
  return j.is_object() ? j : nlohmann::json::object();
}

}  // namespace

std::optional<std::filesystem::path> AjustesDeEnergia::archivo() {
  auto biblioteca = Carpetas::biblioteca();
  if (!biblioteca) return std::nullopt;
  return *biblioteca / "Preferences" / "SystemConfiguration" / "AjustesDeEnergia.json";
}

std::optional<bool> AjustesDeEnergia::suenoDesactivado() {
  auto ruta = archivo();
  if (!ruta) return std::nullopt;
  const auto j = leer(*ruta);
  auto it = j.find(claveDeSueno);
  // Only integers count: 0 reads as false, 1 as true, while a JSON true reads as absent.
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>() != 0;
}

bool AjustesDeEnergia::fijarSuenoDesactivado(bool desactivado) {
  auto ruta = archivo();
  if (!ruta) return false;
  std::error_code e;
  std::filesystem::create_directories(ruta->parent_path(), e);
  // The whole object is loaded and one key changed, so the other settings are written back with
  // it.
  auto j = leer(*ruta);
  j[claveDeSueno] = desactivado ? 1 : 0;
  return escribirAtomicamente(*ruta, j.dump(2) + "\n");
}

}  // namespace zv::plataforma
