#pragma once
// NSWorkspace's open(URL): hands a URL to the application that handles its
// scheme (System Settings for "x-apple.systempreferences:"). Thread-safe.
//
// Simulated: the request is logged and recorded for tests; no URL handler of
// this machine is ever run.

#include <optional>
#include <string>
#include <vector>

namespace zv::plataforma {

// URL(string:): the text when it is a URL reference, else absent.
std::optional<std::string> urlDesdeTexto(const std::string& texto);

class AperturaDeURLs {
 public:
  // NSWorkspace.shared.open(_:); true when the request was handed over.
  static bool abrir(const std::string& url);

  // --- The simulated machine -------------------------------------------
  static std::vector<std::string> abiertas();
  static void reiniciar();
};

}  // namespace zv::plataforma
