/*
 * Decides every 5 s whether system sleep must be disabled, and runs the power tool only when the
 * answer changes. A chain of one-shot timers drives it: arrancar sets the first, and each check
 * books the next once it has finished, so checks never overlap. The checks and alTerminar share
 * ultimoAjuste_, which is empty until a run of the tool succeeds.
 */
#include "zv_veltan_tapa/DemonioDeTapa.h"

#include <cstring>

#include "Plataforma/IOKit/FuentesDeEnergia.h"
#include "Plataforma/Procesos/ListaDeProcesos.h"
#include "Plataforma/Procesos/ProcesoHijo.h"

namespace zv {

namespace pl = plataforma;

bool hayCorriente() {
  const auto informacion = pl::FuentesDeEnergia::copiarInformacion();
  if (!informacion) return false;
  const auto tipo = pl::FuentesDeEnergia::tipoQueAlimenta(*informacion);
  return tipo && *tipo == pl::energiaDeCorriente;
}

bool anfitrionAbierto() {
  const int n = pl::listarTodosLosProcesos(nullptr, 0);
  if (n < 1) return false;
  // Room for the processes that start between the two calls.
  std::vector<int> ids(static_cast<std::size_t>(n) + 64, 0);
  // The size goes in as bytes, while the result is used as a count of ids, capped below at the
  // buffer's length.
  const int c = pl::listarTodosLosProcesos(ids.data(), static_cast<int>(ids.size() * sizeof(int)));
  if (c < 1) return false;
  std::vector<char> ruta(4096, '\0');
  const auto hasta = std::min(static_cast<std::size_t>(c), ids.size());
  for (std::size_t i = 0; i < hasta; ++i) {
    if (ids[i] <= 0) continue;
    if (pl::rutaDelProceso(ids[i], ruta.data(), static_cast<std::uint32_t>(ruta.size())) <= 0) continue;
    // The endings are ASCII, so comparing bytes answers what comparing the
    // path decoded as UTF-8 would.
    const std::string_view texto(ruta.data(), ::strnlen(ruta.data(), ruta.size()));
    // Each ending starts with a slash, so the bundle's whole name must match: "/Applications/My ZV
    // Vesk Lintrel.app/..." does not.
    for (auto final : rutasDelAnfitrion) {
      if (texto.ends_with(final)) return true;
    }
  }
  return false;
}

DemonioDeTapa::Maquina DemonioDeTapa::maquinaReal(std::filesystem::path pmset) {
  return Maquina{
      .hayCorriente = [] { return zv::hayCorriente(); },
      .anfitrionAbierto = [] { return zv::anfitrionAbierto(); },
      .correrPmset = [pmset = std::move(pmset)](const std::vector<std::string>& argumentos) -> std::optional<int> {
        pl::ProcesoHijo herramienta(pmset, argumentos);
        if (!herramienta.lanzar()) return std::nullopt;
        // A signal gives a nonzero status, such as 137 for signal 9, so ajustarSueno does not
        // record the setting as applied.
        const auto fin = herramienta.esperar();
        // A tool ended by a signal did not succeed either.
        return fin.motivo == pl::Terminacion::Motivo::salida ? fin.estado : 128 + fin.estado;
      },
  };
}

DemonioDeTapa::Temporizador DemonioDeTapa::relojDelProceso(pl::Ejecutor ejecutor) {
  return Temporizador{
      .ahora = [] { return pl::Reloj::ahora(); },
      .programar = [ejecutor = std::move(ejecutor)](
                       pl::Instante cuando,
                       std::function<void()> trabajo) { pl::Reloj::programar(cuando, ejecutor, std::move(trabajo)); },
  };
}

DemonioDeTapa::DemonioDeTapa(Maquina maquina, Temporizador temporizador)
    : maquina_(std::move(maquina)), temporizador_(std::move(temporizador)) {}

std::shared_ptr<DemonioDeTapa> DemonioDeTapa::crear(Maquina maquina, Temporizador temporizador) {
  return std::shared_ptr<DemonioDeTapa>(new DemonioDeTapa(std::move(maquina), std::move(temporizador)));
}

void DemonioDeTapa::arrancar() { programar(temporizador_.ahora()); }

void DemonioDeTapa::programar(pl::Instante plazo) {
  // The weak pointer keeps a pending check from prolonging the daemon's life; once the daemon is
  // gone, the chain ends.
  temporizador_.programar(plazo, [yo = weak_from_this(), plazo] {
    auto demonio = yo.lock();
    if (!demonio) return;
    demonio->revisar();
    demonio->programar(siguientePlazo(plazo, demonio->temporizador_.ahora()));
  });
}

// With plazo 0 s, a check ending at 2 s gives 5 s; one ending at 12 s gives 10 s, already past,
// and the check after that returns to 15 s.
pl::Instante DemonioDeTapa::siguientePlazo(pl::Instante plazo, pl::Instante ahora) {
  const auto siguiente = plazo + intervalo;
  if (siguiente > ahora) return siguiente;
  // The last deadline that has passed stands for all of them: due at once.
  return plazo + ((ahora - plazo) / intervalo) * intervalo;
}

void DemonioDeTapa::revisar() {
  // No process scan on battery.
  ajustarSueno(maquina_.hayCorriente() && maquina_.anfitrionAbierto());
}

void DemonioDeTapa::ajustarSueno(bool desactivar) {
  // An empty ultimoAjuste_ equals neither value, so the first check runs the tool even to allow
  // sleep. After a failed run the old value stays, and the next check tries again.
  if (ultimoAjuste_ == desactivar) return;
  const auto estado = maquina_.correrPmset({"-a", "disablesleep", desactivar ? "1" : "0"});
  if (estado == 0) ultimoAjuste_ = desactivar;
}

void DemonioDeTapa::alTerminar() {
  // Without this, a last setting of false would make ajustarSueno return before running the tool.
  ultimoAjuste_.reset();
  ajustarSueno(false);
}

}  // namespace zv
