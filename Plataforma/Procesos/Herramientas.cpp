#include "Plataforma/Procesos/Herramientas.h"

#include <cstdlib>

// The build names the folder it puts the stand-in tools in; a build that
// makes no tools gets a folder where none are found.
#ifndef ZV_CARPETA_DE_HERRAMIENTAS_CONSTRUIDA
#define ZV_CARPETA_DE_HERRAMIENTAS_CONSTRUIDA "/usr/libexec/zv-vesk-lintrel"
#endif

namespace zv::plataforma {

std::filesystem::path carpetaDeHerramientas() {
  const char* otra = std::getenv(variableDeHerramientas);
  if (otra && *otra) return otra;
  return ZV_CARPETA_DE_HERRAMIENTAS_CONSTRUIDA;
}

std::filesystem::path rutaDeHerramienta(std::string_view nombre) { return carpetaDeHerramientas() / nombre; }

}  // namespace zv::plataforma
