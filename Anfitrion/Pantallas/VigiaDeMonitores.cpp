#include "Anfitrion/Pantallas/VigiaDeMonitores.h"

#include <string>
#include <utility>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Fundacion/Paquete.h"

namespace zv {
namespace {

constexpr const char* nombreDelVigia = "zv-vesk-vigia";

}  // namespace

std::optional<plataforma::ProcesoHijo>& procesoDelVigia() {
  static std::optional<plataforma::ProcesoHijo> proceso;
  return proceso;
}

void lanzarVigia() {
  auto& kept = procesoDelVigia();
  if (kept && kept->corriendo()) return;

  const auto& paquete = plataforma::Paquete::principal();
  const auto ejecutable = paquete.rutaDeEjecutableAuxiliar(nombreDelVigia);
  if (!ejecutable) {
    RegistroNucleo::diario().error("No está el vigía de los monitores en la app");
    return;
  }
  // An executable was found inside the bundle, so the bundle has a path.
  plataforma::ProcesoHijo vigia(*ejecutable,
                                {std::to_string(plataforma::idDelProceso()), paquete.ruta()->string()});
  if (auto lanzado = vigia.lanzar(); !lanzado) {
    RegistroNucleo::diario().error("No se pudo lanzar el vigía de los monitores: " + lanzado.error().message());
    return;
  }
  const auto pid = vigia.idDelProceso();
  kept = std::move(vigia);
  RegistroNucleo::diario().info("Vigía de los monitores corriendo (" + std::to_string(pid) + ")");
}

void quitarVigia() {
  auto& kept = procesoDelVigia();
  if (!kept) return;
  auto vigia = std::move(*kept);
  kept.reset();
  // terminar() signals only a child that has not been reaped, so the id
  // cannot belong to another process by now.
  if (vigia.corriendo()) vigia.terminar();
  RegistroNucleo::diario().info("Vigía de los monitores quitado");
}

}  // namespace zv
