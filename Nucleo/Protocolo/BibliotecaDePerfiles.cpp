/*
 * Turns the list of profiles into one JSON text and back, and loads it from the user defaults.
 * Loading repairs the bytes, parses the whole text and then converts each element on its own,
 * counting the failures for a single log line.
 */
#include "Nucleo/Protocolo/BibliotecaDePerfiles.h"

#include <nlohmann/json.hpp>

#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"

namespace zv::BibliotecaDePerfiles {

std::string codificar(const std::vector<PerfilPropio>& perfiles) {
  // Made an array from the start, so an empty list encodes as [] and not as null.
  auto lista = nlohmann::ordered_json::array();
  for (const auto& p : perfiles) lista.push_back(p.json());
  // Replacing bad bytes keeps the writer from failing: an empty text stored
  // by the caller would wipe every profile.
  return lista.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<PerfilPropio> decodificar(std::string_view texto) {
  // Nothing stored is not an error, so it returns before the parser rejects the empty text and a
  // line is logged.
  if (texto.empty()) return {};
  const auto j = nlohmann::ordered_json::parse(utf8Saneado(texto), nullptr, false);
  if (j.is_discarded() || !j.is_array()) {
    RegistroNucleo::diario().error("Perfiles de teclado ilegibles: el texto guardado no es una lista JSON");
    return {};
  }
  std::vector<PerfilPropio> perfiles;
  std::size_t omitidos = 0;
  std::string primerError;
  for (const auto& e : j) {
    auto p = PerfilPropio::desdeJson(e);
    // Only the first failure's description is kept for the log; later ones just raise the count.
    if (p) {
      perfiles.push_back(std::move(*p));
    } else if (omitidos++ == 0) {
      primerError = p.error().descripcion();
    }
  }
  if (omitidos > 0) {
    RegistroNucleo::diario().error("Perfiles de teclado omitidos por ilegibles: " + std::to_string(omitidos) + " (" +
                                   primerError + ")");
  }
  return perfiles;
}

std::vector<PerfilPropio> leer(const plataforma::PreferenciasDelUsuario& preferencias) {
  return decodificar(preferencias.texto(std::string(clave)).value_or(""));
}

}  // namespace zv::BibliotecaDePerfiles
