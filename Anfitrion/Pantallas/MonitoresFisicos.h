#pragma once
// The Mac's own monitors while a session shows the viewer a virtual
// display: switched off for the duration, or mirrored onto the virtual
// display, noted in the user defaults, and brought back afterwards with
// verification and retries (when the session drops its display or ends, at
// start-up and quit, and by itself once display changes show that no
// virtual display of ours is left). While monitors are off or mirrored the
// watcher helper guards against this process dying.
//
// No instances: static operations and state, all on the main thread, the
// tasks included. A display is physical when it is online, is not the
// session's virtual display and its vendor is not 0x5A56 (our virtual
// displays, never switched off or mirrored here).
//
// User defaults: "monitoresApagados" (array of display ids switched off and
// not yet confirmed back), "monitoresApagadosUUID" (id in decimal → the
// display's description, taken while it was online), "monitoresEnEspejo"
// (array of ids put into mirroring), and "monitorDuranteSesion" (the mode,
// owned by the settings).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv {

class MonitoresFisicos {
 public:
  MonitoresFisicos() = delete;

  using Id = plataforma::IdDePantalla;

  // The setting "monitorDuranteSesion". Any other text is no case.
  enum class Modo { apagar, espejo };
  static constexpr std::array<Modo, 2> modos{Modo::apagar, Modo::espejo};
  static std::string_view texto(Modo modo);
  static std::optional<Modo> modoDe(std::string_view texto);

  // Width and height in pixels (or points), and the whole scale, at least 1.
  struct Tamano {
    double ancho = 0;
    double alto = 0;
    std::int64_t escala = 1;
    bool operator==(const Tamano&) const = default;
  };

  static constexpr const char* claveDelModo = "monitorDuranteSesion";
  static constexpr const char* claveDeApagados = "monitoresApagados";
  static constexpr const char* claveDeDescripciones = "monitoresApagadosUUID";
  static constexpr const char* claveDeEspejos = "monitoresEnEspejo";

  // True exactly when "monitorDuranteSesion" holds "espejo".
  static bool modoEsEspejo();

  // Switches every physical monitor off, or mirrors them onto `para` (by the
  // setting, or when switching off is not possible). Cancels a pending
  // restore first.
  static void apagarOEspejar(Id para);
  // True when the configuration completed; the watcher then runs.
  static bool apagarMonitores(const std::vector<Id>& ids);
  static void espejar(const std::vector<Id>& ids, Id en);

  // Brings back every noted monitor; `intento` counts the attempts of one
  // chain from 0. Outside callers pass 0 after cancelarRestauracionPendiente().
  static void restaurar(int intento);

  // The display-reconfiguration callback (no user data).
  static void alReconfigurarPantallas(Id pantalla, plataforma::BanderasDeCambio banderas, void* datos);
  static void pantallasCambiaron(plataforma::BanderasDeCambio banderas);
  // Debounced by 1 s: restores when monitors are noted, no virtual display
  // of ours is online and the last restore began 10 s ago or more.
  static void revisarPantallas();

  // The main physical display's size, in pixels or in points (scale 1);
  // the last one measured while there is none to measure.
  static std::optional<Tamano> tamanoDelPrincipal(bool enPixeles);

  static std::vector<Id> apagadosAnotados();
  static void anotarApagados(const std::vector<Id>& ids);
  // The first 16 online displays.
  static std::vector<Id> monitoresEnLinea();
  // The UUID's text, else vendor, model and serial; none for a display the
  // system cannot identify.
  static std::optional<std::string> descripcionDelMonitor(Id id);
  // The given noted displays that are not back, in order. A display is back
  // when online and lit (active or mirrored), or when such a display has
  // its noted description.
  static std::vector<Id> faltantes(const std::vector<Id>& ids);

  // Cancels and clears the pending step of a restore chain.
  static void cancelarRestauracionPendiente();

  // The current step of the restore chain (its verification, or the wait
  // before a retry).
  static inline std::optional<plataforma::Tarea> restauracionPendiente;
  static inline std::optional<plataforma::Tarea> revisionPendiente;
  // When the last restore that found something to bring back began.
  static inline std::optional<plataforma::Instante> ultimaRestauracion;
  static inline std::optional<Tamano> tamanoGuardado;
};

}  // namespace zv
