// open: the project's stand-in for the Mac's `open`, for the one use the
// system makes of it, opening an application bundle.
//
//   open <path of an .app bundle>
//
// The argument is only ever a path (there are no options, so a path that
// starts with "-" is still a path). When the bundle's main executable is not
// running yet, it is started detached (a session of its own, standard
// streams on /dev/null, no other descriptor, working folder "/") and open
// exits 0; when it runs already, open exits 0 without starting another. A
// path that is not an application bundle gives status 1; any other command
// line 64.

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Procesos/ListaDeProcesos.h"
#include "Plataforma/Procesos/ProcesoHijo.h"

namespace {

namespace fs = std::filesystem;
namespace pl = zv::plataforma;

bool esNombreDeArchivo(const std::string& nombre) {
  return !nombre.empty() && nombre != "." && nombre != ".." && nombre.find('/') == std::string::npos;
}

// Contents/MacOS/ and the executable's name from the Info.plist, else the
// bundle's own name; a name that is not a plain file name is not used.
std::optional<fs::path> ejecutablePrincipal(const fs::path& paquete) {
  const pl::Paquete p(paquete);
  std::string nombre;
  for (const char* clave : {"CFBundleExecutable", "CFBundleName"}) {
    auto valor = p.informacion(clave);
    if (valor && esNombreDeArchivo(*valor)) {
      nombre = *valor;
      break;
    }
  }
  if (nombre.empty()) nombre = paquete.stem().string();
  auto ejecutable = paquete / "Contents" / "MacOS" / nombre;
  std::error_code e;
  if (!fs::is_regular_file(ejecutable, e) || ::access(ejecutable.c_str(), X_OK) != 0) return std::nullopt;
  return fs::canonical(ejecutable, e);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: open <ruta de una aplicación .app>\n";
    return 64;
  }
  std::error_code e;
  auto paquete = fs::absolute(fs::path(argv[1]), e).lexically_normal();
  if (!e && !paquete.has_filename()) paquete = paquete.parent_path();
  const auto ejecutable = (!e && paquete.extension() == ".app" && fs::is_directory(paquete, e))
                              ? ejecutablePrincipal(paquete)
                              : std::nullopt;
  if (!ejecutable || ejecutable->empty()) {
    std::cerr << "open: no es una aplicación: " << argv[1] << "\n";
    return 1;
  }
  if (!pl::procesosDelEjecutable(*ejecutable).empty()) return 0;

  pl::ProcesoHijo aplicacion(*ejecutable, {},
                             pl::OpcionesDeProceso{.carpeta = "/", .entorno = std::nullopt, .salidasNulas = true});
  if (auto lanzado = aplicacion.lanzar(); !lanzado) {
    std::cerr << "open: no se pudo abrir " << argv[1] << ": " << lanzado.error().message() << "\n";
    return 1;
  }
  aplicacion.soltar();
  return 0;
}
