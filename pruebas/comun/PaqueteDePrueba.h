#pragma once
// A bundle in a temporary folder made the main bundle for a test's life:
// its Info.plist with the build number given (none: no build number), and
// optionally the lid daemon's property list.

#include <filesystem>
#include <optional>
#include <string>

#include "CarpetaTemporal.h"
#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Paquete.h"

namespace zv::pruebas {

class PaqueteDePrueba {
 public:
  explicit PaqueteDePrueba(std::optional<std::string> version = "1") : anterior_(plataforma::Paquete::principal().ruta()) {
    std::filesystem::create_directories(ruta() / "Contents/MacOS");
    std::string info = "<plist><dict><key>CFBundleName</key><string>ZV Vesk Lintrel</string>";
    if (version) info += "<key>CFBundleVersion</key><string>" + *version + "</string>";
    plataforma::escribirAtomicamente(ruta() / "Contents/Info.plist", info + "</dict></plist>");
    plataforma::Paquete::fijarPrincipal(ruta());
  }
  ~PaqueteDePrueba() { plataforma::Paquete::fijarPrincipal(anterior_); }
  PaqueteDePrueba(const PaqueteDePrueba&) = delete;
  PaqueteDePrueba& operator=(const PaqueteDePrueba&) = delete;

  std::filesystem::path ruta() const { return carpeta_.ruta() / "ZV Vesk Lintrel.app"; }

  // The lid daemon's launchd description, as the build puts it.
  void ponerListaDeLaTapa() const {
    const auto carpeta = ruta() / "Contents/Library/LaunchDaemons";
    std::filesystem::create_directories(carpeta);
    plataforma::escribirAtomicamente(carpeta / "dev.quillomar.veltan.mac.tapa.plist",
                                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                     "<key>Label</key><string>dev.quillomar.veltan.mac.tapa</string>"
                                     "</dict></plist>");
  }

 private:
  CarpetaTemporal carpeta_;
  std::optional<std::filesystem::path> anterior_;
};

}  // namespace zv::pruebas
