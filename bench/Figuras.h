#pragma once
// What the programs that measure the host program from outside share: one
// printed line per figure, and the host's log, in the home they share with
// it.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace zv::medidas {

inline void figura(const std::string& nombre, const std::string& valor) {
  std::cout << nombre << ": " << valor << std::endl;
}

// How many lines of the host's log file contain `texto`.
inline int lineasDelRegistro(const std::string& texto) {
  const char* hogar = std::getenv("HOME");
  std::ifstream f(std::string(hogar ? hogar : "") + "/Library/Logs/ZV Veltan/ZV Vesk Lintrel.log");
  int n = 0;
  for (std::string linea; std::getline(f, linea);) n += linea.find(texto) != std::string::npos;
  return n;
}

}  // namespace zv::medidas
