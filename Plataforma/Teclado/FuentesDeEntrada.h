#pragma once
// Text Input Sources (TISCopyCurrentKeyboardLayoutInputSource,
// TISGetInputSourceProperty) over a simulated Mac: its keyboard input
// sources and the one selected. Thread-safe.
//
// Each layout source stands for a layout of the real XKB database
// ("us(mac)", "de", "fr", ...), which TraduccionDeTeclas translates keys
// on. Input methods carry no layout data. Selecting another source posts
// the input-source-changed notification on the distributed centre, as the
// Mac does. The default machine has one selected source, "U.S." on
// "us(mac)". Tests reset it, add sources and force chosen translations.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::plataforma {

// What one translation answers, forced by a test in place of the layout's.
struct TraduccionForzada {
  std::int32_t estado = 0;  // the status returned
  std::size_t largo = 0;    // the length reported
  std::u16string unidades;  // what is written to the buffer (cut to its room)
};

// kTISPropertyUnicodeKeyLayoutData: the layout a source translates with.
// Immutable once made; a forced translation makes a new one.
struct DatosDeDistribucion {
  std::string distribucion;                                                       // XKB layout, "de"
  std::string variante;                                                           // XKB variant, "mac" or ""
  bool sinBytes = false;                                                          // a data object with no bytes
  std::map<std::pair<std::uint16_t, std::uint32_t>, TraduccionForzada> forzadas;  // by (code, modifier state)

  // "de(mac)" or "de".
  static DatosDeDistribucion de(std::string_view nombreXKB);
};

struct FuenteDeEntrada {
  std::string id;                                    // kTISPropertyInputSourceID
  std::optional<std::string> nombreLocalizado;       // kTISPropertyLocalizedName
  std::shared_ptr<const DatosDeDistribucion> datos;  // absent: no key layout data

  // A layout source on the XKB layout `nombreXKB`.
  static FuenteDeEntrada distribucion(std::string id, std::optional<std::string> nombre, std::string_view nombreXKB);
  // An input method, without layout data.
  static FuenteDeEntrada metodoDeEntrada(std::string id, std::optional<std::string> nombre);
};

class FuentesDeEntrada {
 public:
  // kTISNotifySelectedKeyboardInputSourceChanged.
  static inline const std::string notificacionDeCambio = "com.apple.Carbon.TISNotifySelectedKeyboardInputSourceChanged";

  // TISCopyCurrentKeyboardLayoutInputSource: absent when none is selected.
  static std::optional<FuenteDeEntrada> actual();

  // --- The simulated machine -------------------------------------------
  static void reiniciar();
  // Adds a source, or replaces the one with its id.
  static void agregar(FuenteDeEntrada fuente);
  // Selects a known source; posts the change notification when the
  // selection changed. False for an unknown id.
  static bool seleccionar(std::string_view id);
  // Leaves the Mac without a current layout source.
  static void quitarSeleccion();
  // Makes every later translation of (codigo, estado) on that source's
  // layout answer `traduccion`.
  static void forzarTraduccion(std::string_view id, std::uint16_t codigo, std::uint32_t estado,
                               TraduccionForzada traduccion);
  // Replaces the layout data of a source (absent: an input method).
  static void fijarDatos(std::string_view id, std::shared_ptr<const DatosDeDistribucion> datos);
};

}  // namespace zv::plataforma
