#pragma once
// The application bundle (NSBundle.main): where it lies and its Info.plist.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zv::plataforma {

class Paquete {
 public:
  // The bundle holding the running executable, when it lies inside
  // "X.app/Contents/MacOS/"; otherwise a bundle without information.
  static const Paquete& principal();
  // Replaces the main bundle (tests).
  static void fijarPrincipal(std::optional<std::filesystem::path> ruta);

  explicit Paquete(std::optional<std::filesystem::path> ruta);

  // The ".app" folder, when there is one.
  const std::optional<std::filesystem::path>& ruta() const noexcept { return ruta_; }
  std::optional<std::filesystem::path> carpetaDeRecursos() const;
  std::optional<std::filesystem::path> carpetaDeEjecutables() const;
  // pathForAuxiliaryExecutable: Contents/MacOS/<nombre> when that file
  // exists. `nombre` is a file name, never a path.
  std::optional<std::filesystem::path> rutaDeEjecutableAuxiliar(const std::string& nombre) const;

  // A text value of the information dictionary (CFBundleName, CFBundleVersion, ...).
  std::optional<std::string> informacion(const std::string& clave) const;
  // The application's name: CFBundleName, else the process's name.
  std::string nombre() const;

 private:
  std::optional<std::filesystem::path> ruta_;
  std::map<std::string, std::string> informacion_;
};

// ProcessInfo: the running process's name and id.
std::string nombreDelProceso();
int idDelProceso();
std::filesystem::path rutaDelEjecutable();

}  // namespace zv::plataforma
