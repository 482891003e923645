#pragma once
// The simulated Mac behind the display stand-in: which displays exist,
// what they can do, how long the system takes to do it, what fails, and a
// record of what was asked. Thread-safe; one machine per process.
//
// The default machine is one built-in display, id 1, main, at the origin,
// 1512×982 points at scale 2 (3024×1964 pixels). Every delay runs on the
// process clock (Reloj), so tests on the virtual clock decide when things
// happen. Reconfiguration notices reach the main executor.
//
// With the environment variable ZV_ESTADO_DE_PANTALLAS naming a file, the
// physical displays (identity, modes, mode, origin, switched on, mirroring)
// are read from it at the first use and after reiniciar(), and written back
// atomically after every completed configuration and every display added
// or removed. Virtual displays are never written: they die with their
// process. A file that cannot be read as such is ignored.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Pantallas/ConfiguracionDePantallas.h"
#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Pantallas/PantallaVirtualDelSistema.h"
#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv::plataforma {

// A display to attach. Without modes it offers its mode, plus the 1×
// duplicate when the mode is HiDPI.
struct DescripcionDePantalla {
  std::uint32_t fabricante = 0x10AC;
  std::uint32_t modelo = 0xA0C3;
  std::uint32_t serie = 0;
  std::optional<std::string> uuid;
  ModoDePantalla modo{1920, 1080, 1920, 1080, 60};
  std::vector<ModoDePantalla> modos;
  bool integrada = false;
};

// Steps that can be made to fail.
enum class PasoDePantallas {
  listaEnLinea,            // CGGetOnlineDisplayList answers the code
  listaActivas,            // CGGetActiveDisplayList answers the code
  comenzarConfiguracion,   // answers the code, no configuration
  configuracionNula,       // answers success without a configuration
  completarConfiguracion,  // answers the code, nothing applied
  crearVirtual,            // initWithDescriptor gives no object
  idVirtualCero,           // the object's displayID is 0
  aplicarAjustes,          // applySettings refuses
  cantidad
};

// How long the system takes. An absent duration means never.
struct RetardosDePantallas {
  // A new virtual display comes online after its first settings.
  std::optional<Duracion> virtualEnLinea = std::chrono::milliseconds(200);
  // Fetches of a virtual display's mode list that come back empty after
  // each accepted settings; negative: always empty.
  int modosVacios = 0;
  // A configured mode (or a virtual display's new settings) takes effect.
  std::optional<Duracion> modoEnVigor = std::chrono::milliseconds(100);
  // A switched-off display leaves the online list; never: it stays online.
  std::optional<Duracion> apagadaSale = std::chrono::milliseconds(300);
  // A switched-on display comes back online.
  std::optional<Duracion> habilitadaVuelve = std::chrono::milliseconds(500);
  // It comes back under a new id, with the same UUID.
  bool vuelveConOtroId = false;
};

// One completed (or refused) configuration.
struct RegistroDeConfiguracion {
  std::vector<PasoDeConfiguracion> pasos;
  AlcanceDeConfiguracion alcance;
  EstadoCG resultado;
};

class SimulacionDePantallas {
 public:
  static constexpr IdDePantalla integrada = 1;
  static constexpr const char* variableDelArchivo = "ZV_ESTADO_DE_PANTALLAS";

  // Back to the default machine (or the file's): no failures, default
  // delays, empty records, the enable function present, no reconfiguration
  // callbacks. Live virtual display objects stay valid but their displays
  // are gone; captures of displays that went are stopped.
  static void reiniciar();

  // Attaches a display, online and switched on, to the right of the
  // rightmost active one; returns its id.
  static IdDePantalla agregar(DescripcionDePantalla descripcion);
  // Detaches a display (physical or virtual) at once.
  static void quitar(IdDePantalla id);

  static void fijarRetardos(const RetardosDePantallas& retardos);
  static RetardosDePantallas retardos();

  // The next `veces` uses of `paso`, after `saltar` good ones, fail with
  // `codigo`; veces < 0 makes every later use fail.
  static void fallar(PasoDePantallas paso, int veces = 1, int saltar = 0, EstadoCG codigo = errorCG::fallo);

  // Whether "CGSConfigureDisplayEnabled" can be looked up.
  static void fijarFuncionParaHabilitar(bool presente);

  // Replaces the modes a display offers (until reiniciar or nullopt), as a
  // system that does not offer what was asked for.
  static void imponerModos(IdDePantalla id, std::optional<std::vector<ModoDePantalla>> modos);

  // Every completed configuration, in order.
  static std::vector<RegistroDeConfiguracion> configuraciones();
  static void vaciarConfiguraciones();

  // The descriptor a live virtual display was made with, and its settings
  // in force.
  static std::optional<DescriptorDePantallaVirtual> descriptorDe(IdDePantalla id);
  static std::optional<AjustesDePantallaVirtual> ajustesDe(IdDePantalla id);
  // Virtual display objects alive in the process (made, not yet released).
  static int virtualesVivas();
  // Whether the machine knows the id (online or switched off).
  static bool existe(IdDePantalla id);
  // Whether the display is switched on.
  static bool habilitada(IdDePantalla id);
};

}  // namespace zv::plataforma
