#pragma once
// The real host program in a home of its own, launched the way a user
// launches it, off screen and on a port of its own; every process launched
// from it is asked to quit when it goes.

#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/DanosDelLanzamiento.h"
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
    std::ofstream(this->ruta / ".config/dev.quillomar.veltan/preferencias.json") << "{\"puerto\": " << puerto << "}";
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
  // The port its preferences give.
  const std::uint16_t puerto = puertoLibre();
  std::vector<std::unique_ptr<plataforma::ProcesoHijo>> procesos;

 private:
  static std::string lineaDeInicio(const plataforma::ProcesoHijo& p) {
    return "en marcha (proceso " + std::to_string(p.idDelProceso()) + ")";
  }
  const std::filesystem::path programa_;
};

// Whether the launch `proceso` waits for a running host's answer: its main
// thread blocked in poll or in recv, by this platform's own call numbers
// (glibc's poll is ppoll where there is no poll call, and recv is recvfrom).
inline bool esperaRespuesta(pid_t proceso) {
  const auto llamada = llamadaEnCurso("/proc/" + std::to_string(proceso) + "/syscall");
  if (!llamada) return false;
  return llamada->numero == SYS_ppoll || llamada->numero == SYS_recvfrom
#ifdef SYS_poll
         || llamada->numero == SYS_poll
#endif
      ;
}

}  // namespace zv::pruebas
