#pragma once
// NSRunningApplication: a live view of one application process of the
// simulated Mac; what it reports follows the process (hidden, terminated,
// front) for as long as the object is kept. Thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Plataforma/AppKit/Imagen.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv::plataforma {

// NSApplicationActivationPolicy.
enum class PoliticaDeActivacion {
  normal,     // regular: a Dock icon and menus
  accesoria,  // a menu-bar agent
  prohibida,  // a background process
};

// NSApplicationActivationOptions.
namespace opcionesDeActivacion {
inline constexpr std::uint32_t todasLasVentanas = 1;  // NSApplicationActivateAllWindows
inline constexpr std::uint32_t ignorarOtrasApps = 2;  // NSApplicationActivateIgnoringOtherApps
}  // namespace opcionesDeActivacion

// How the simulated process answers activateWithOptions:.
enum class RespuestaDeActivacion {
  normal,            // accepted, and it comes to the front
  rechazar,          // refused
  aceptarSinEfecto,  // accepted, but nothing changes
};

namespace detalle {
struct ProcesoSimulado;
}

class AplicacionEnEjecucion {
 public:
  explicit AplicacionEnEjecucion(std::shared_ptr<detalle::ProcesoSimulado> proceso);

  int pid() const noexcept;                          // processIdentifier
  std::optional<std::string> identificador() const;  // bundleIdentifier
  std::optional<std::string> nombreLocalizado() const;
  PoliticaDeActivacion politicaDeActivacion() const;
  std::optional<Fecha> fechaDeLanzamiento() const;
  std::shared_ptr<const Imagen> icono() const;  // absent: no icon
  bool terminada() const;
  bool oculta() const;
  bool activa() const;  // isActive: it is the front application

  // activateWithOptions:.
  bool activar(std::uint32_t opciones);
  // unhide / hide.
  bool mostrar();
  bool ocultar();

 private:
  std::shared_ptr<detalle::ProcesoSimulado> proceso_;
};

}  // namespace zv::plataforma
