#pragma once
// The display configuration transaction (CGBeginDisplayConfiguration,
// CGConfigureDisplayWithDisplayMode, CGConfigureDisplayOrigin,
// CGConfigureDisplayMirrorOfDisplay, CGCompleteDisplayConfiguration,
// CGCancelDisplayConfiguration) and the private display-enable function
// ("CGSConfigureDisplayEnabled"), which callers look up by name at every
// use. Thread-safe; a configuration is used by one caller at a time.
//
// Steps only collect: nothing changes until the configuration completes,
// and then all of it or nothing. Steps for a display that is not online are
// skipped without failing, except enabling, which also reaches a display
// that was switched off.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv::plataforma {

struct PasoDeModo {
  IdDePantalla pantalla;
  ModoDePantalla modo;
  bool operator==(const PasoDeModo&) const = default;
};
struct PasoDeOrigen {
  IdDePantalla pantalla;
  std::int32_t x;
  std::int32_t y;
  bool operator==(const PasoDeOrigen&) const = default;
};
struct PasoDeEspejo {
  IdDePantalla pantalla;
  IdDePantalla maestra;  // ningunaPantalla ends the mirroring
  bool operator==(const PasoDeEspejo&) const = default;
};
struct PasoDeHabilitar {
  IdDePantalla pantalla;
  bool habilitar;
  bool operator==(const PasoDeHabilitar&) const = default;
};
using PasoDeConfiguracion = std::variant<PasoDeModo, PasoDeOrigen, PasoDeEspejo, PasoDeHabilitar>;

// CGDisplayConfigRef.
class ConfiguracionDePantallas {
 public:
  const std::vector<PasoDeConfiguracion>& pasos() const noexcept { return pasos_; }

 private:
  friend class ConfiguracionesDePantallas;
  std::vector<PasoDeConfiguracion> pasos_;
  bool terminada_ = false;
};

// "CGSConfigureDisplayEnabled"(configuration, display, enabled).
using FuncionParaHabilitar = std::function<EstadoCG(ConfiguracionDePantallas*, IdDePantalla, bool)>;

class ConfiguracionesDePantallas {
 public:
  // CGBeginDisplayConfiguration: a non-zero status, or success with a
  // configuration (success without one only when a test asks for it).
  static EstadoCG comenzar(std::shared_ptr<ConfiguracionDePantallas>& configuracion);
  static EstadoCG configurarModo(ConfiguracionDePantallas* configuracion, IdDePantalla id, const ModoDePantalla& modo);
  static EstadoCG configurarOrigen(ConfiguracionDePantallas* configuracion, IdDePantalla id, std::int32_t x,
                                   std::int32_t y);
  static EstadoCG configurarEspejoDe(ConfiguracionDePantallas* configuracion, IdDePantalla id, IdDePantalla maestra);
  // CGCompleteDisplayConfiguration: 0, or the failure's code with nothing
  // applied. A configuration completes or cancels once.
  static EstadoCG completar(ConfiguracionDePantallas* configuracion, AlcanceDeConfiguracion alcance);
  static EstadoCG cancelar(ConfiguracionDePantallas* configuracion);

  // The run-time lookup of a private function by its name; only
  // "CGSConfigureDisplayEnabled" exists, and only while the simulated system
  // has it.
  static std::optional<FuncionParaHabilitar> buscarFuncion(std::string_view nombre);
  static constexpr std::string_view nombreDeHabilitar = "CGSConfigureDisplayEnabled";
};

}  // namespace zv::plataforma
