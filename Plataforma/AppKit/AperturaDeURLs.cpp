/*
 * Checks that a text parses as a URL and stands in for opening one: each request is logged and
 * then appended to one process-wide list behind a mutex, which tests read back in order and clear.
 */
#include "Plataforma/AppKit/AperturaDeURLs.h"

#include <mutex>

#include "Plataforma/Fundacion/ComponentesDeURL.h"
#include "Plataforma/Registro/RegistroDelSistema.h"

namespace zv::plataforma {
namespace {

struct Estado {
  std::mutex candado;
  std::vector<std::string> abiertas;
};

Estado& estado() {
  static Estado e;
  return e;
}

}  // namespace

std::optional<std::string> urlDesdeTexto(const std::string& texto) {
  // The empty text is turned away before the parser is asked. Any other text that parses comes
  // back unchanged, not normalised.
  if (texto.empty() || !ComponentesDeURL::analizar(texto)) return std::nullopt;
  return texto;
}

bool AperturaDeURLs::abrir(const std::string& url) {
  static const RegistroDelSistema registro("dev.quillomar.veltan", "espacio-de-trabajo");
  registro.registrar(NivelDeRegistro::info, "Espacio de trabajo: abre " + url);
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  e.abiertas.push_back(url);
  return true;
}

std::vector<std::string> AperturaDeURLs::abiertas() {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  return e.abiertas;
}

void AperturaDeURLs::reiniciar() {
  auto& e = estado();
  std::lock_guard bloqueo(e.candado);
  e.abiertas.clear();
}

}  // namespace zv::plataforma
