#pragma once
// The real host program in a home of its own, launched the way a user
// launches it, off screen and on a port of its own; every process launched
// from it is asked to quit when it goes. Also the launch folder spoilt in
// each way the host tells the user to mend.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/PuertosDePrueba.h"

namespace zv::pruebas {

class HogarDeAnfitrion {
 public:
  HogarDeAnfitrion(std::filesystem::path ruta, std::filesystem::path programa)
      : ruta(std::move(ruta)), programa_(std::move(programa)) {
    std::filesystem::create_directories(this->ruta / "run");
    std::filesystem::permissions(this->ruta / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(this->ruta / ".config/dev.quillomar.veltan");
    std::ofstream(this->ruta / ".config/dev.quillomar.veltan/preferencias.json")
        << "{\"puerto\": " << puertoLibre() << "}";
    std::filesystem::create_directories(lanzamiento().parent_path());
  }
  ~HogarDeAnfitrion() { terminarTodo(); }
  HogarDeAnfitrion(const HogarDeAnfitrion&) = delete;
  HogarDeAnfitrion& operator=(const HogarDeAnfitrion&) = delete;

  std::filesystem::path diario() const { return ruta / "Library/Logs/ZV Veltan/ZV Vesk Lintrel.log"; }
  std::filesystem::path lanzamiento() const { return ruta / ".config/dev.quillomar.veltan.mac/lanzamiento"; }

  // One more launch; null when the program could not be started.
  plataforma::ProcesoHijo* lanzar() {
    auto p = std::make_unique<plataforma::ProcesoHijo>(
        programa_, std::vector<std::string>{},
        plataforma::OpcionesDeProceso{.carpeta = std::nullopt,
                                      .entorno = entornoCon({{"HOME", ruta.string()},
                                                             {"XDG_CONFIG_HOME", (ruta / ".config").string()},
                                                             {"XDG_RUNTIME_DIR", (ruta / "run").string()},
                                                             {"QT_QPA_PLATFORM", "offscreen"},
                                                             {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv"}}),
                                      .salidasNulas = true});
    if (!p->lanzar()) return nullptr;
    procesos.push_back(std::move(p));
    return procesos.back().get();
  }

  // Whether `p` started as the host: only the host writes its start line.
  bool esAnfitrion(const plataforma::ProcesoHijo& p) const {
    return leerTexto(diario()).find(lineaDeInicio(p)) != std::string::npos;
  }
  // ... and its presence is up.
  bool presente(const plataforma::ProcesoHijo& p) const {
    const auto texto = leerTexto(diario());
    const auto inicio = texto.find(lineaDeInicio(p));
    return inicio != std::string::npos && texto.find("Presencia: arranca", inicio) != std::string::npos;
  }

  // A launch that has become the host with its presence up; null when it
  // did not.
  plataforma::ProcesoHijo* anfitrion() {
    auto* p = lanzar();
    if (!p || !esperarHasta([&] { return presente(*p) || !p->corriendo(); }, std::chrono::seconds(30)) ||
        !p->corriendo())
      return nullptr;
    return p;
  }

  int anfitrionesVivos() {
    int n = 0;
    for (auto& p : procesos)
      if (p->corriendo() && esAnfitrion(*p)) ++n;
    return n;
  }

  // Asks every process launched to quit and waits for it; returns how many
  // did not end within 20 s and were killed.
  int terminarTodo() {
    for (auto& p : procesos) p->terminar();
    int matados = 0;
    for (auto& p : procesos) matados += !esperarFin(*p, std::chrono::seconds(20));
    procesos.clear();
    return matados;
  }

  const std::filesystem::path ruta;
  std::vector<std::unique_ptr<plataforma::ProcesoHijo>> procesos;

 private:
  static std::string lineaDeInicio(const plataforma::ProcesoHijo& p) {
    return "en marcha (proceso " + std::to_string(p.idDelProceso()) + ")";
  }
  const std::filesystem::path programa_;
};

// A way of spoiling the launch folder, and what the host's log then asks to
// remove, under the folder ("" for the folder itself).
struct DanoDelLanzamiento {
  std::string nombre;
  std::string estorbo;
};

// Every known way; one folder of another user only when running as root,
// who can make it.
inline std::vector<DanoDelLanzamiento> danosDelLanzamiento() {
  std::vector<DanoDelLanzamiento> danos = {{"lanzamiento es un enlace", ""},
                                           {"lanzamiento es un archivo", ""},
                                           {"cerrojo es un enlace", "cerrojo"},
                                           {"enchufe es una carpeta", "enchufe"}};
  if (::geteuid() == 0) danos.push_back({"lanzamiento es de otro usuario", ""});
  return danos;
}

// Spoils the launch folder `carpeta` in the way named; false when it could
// not.
inline bool estropearLanzamiento(const std::filesystem::path& carpeta, const std::string& nombre) {
  namespace fs = std::filesystem;
  std::error_code e;
  // What stood there goes aside, whole.
  const auto apartar = [&] {
    std::error_code sinNada;
    if (!fs::exists(fs::symlink_status(carpeta, sinNada))) return true;
    fs::rename(carpeta, carpeta.string() + ".aparte", e);
    return !e;
  };
  if (nombre == "lanzamiento es un enlace") {
    fs::create_directories(carpeta.parent_path() / "otra", e);
    if (!apartar()) return false;
    fs::create_directory_symlink(carpeta.parent_path() / "otra", carpeta, e);
  } else if (nombre == "lanzamiento es un archivo") {
    if (!apartar()) return false;
    std::ofstream(carpeta) << "x";
  } else if (nombre == "lanzamiento es de otro usuario") {
    if (!apartar()) return false;
    fs::create_directory(carpeta, e);
    if (!e && ::chown(carpeta.c_str(), 65534, 65534) != 0) return false;
  } else if (nombre == "cerrojo es un enlace") {
    fs::create_directories(carpeta, e);
    fs::remove(carpeta / "cerrojo", e);
    fs::create_symlink(carpeta.parent_path() / "otro", carpeta / "cerrojo", e);
  } else if (nombre == "enchufe es una carpeta") {
    fs::create_directories(carpeta, e);
    fs::remove(carpeta / "enchufe", e);
    fs::create_directory(carpeta / "enchufe", e);
  } else {
    return false;
  }
  return !e;
}

}  // namespace zv::pruebas
