// pmset: the project's stand-in for the Mac's power-management tool, for the
// one use the system makes of it:
//
//   pmset -a disablesleep 0|1
//
// It records the value in the simulated Mac's power settings and exits 0. It
// never changes this machine's own sleep setting. With ZV_PMSET_ESTADO=<n>
// (n not 0) it records nothing and exits with status n, so that tests can
// make the tool fail.

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "Plataforma/IOKit/AjustesDeEnergia.h"

int main(int argc, char** argv) {
  const bool valido = argc == 4 && std::string_view(argv[1]) == "-a" && std::string_view(argv[2]) == "disablesleep" &&
                      (std::string_view(argv[3]) == "0" || std::string_view(argv[3]) == "1");
  if (!valido) {
    std::cerr << "uso: pmset -a disablesleep 0|1\n";
    return 64;
  }
  if (const char* forzado = std::getenv("ZV_PMSET_ESTADO")) {
    const std::string_view texto(forzado);
    int estado = 0;
    auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), estado);
    if (error == std::errc() && fin == texto.data() + texto.size() && estado != 0) return estado;
  }
  if (!zv::plataforma::AjustesDeEnergia::fijarSuenoDesactivado(std::string_view(argv[3]) == "1")) {
    std::cerr << "pmset: no se pudieron guardar los ajustes de energía\n";
    return 1;
  }
  return 0;
}
