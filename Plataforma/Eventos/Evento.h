#pragma once
// CGEvent: one mouse, keyboard or scroll-wheel event, or a blank one whose
// location is where the pointer is. An event is a plain value here (the
// system's reference counting has nothing to do): made by the creation
// functions, changed through its setters, handed to publicarEvento() or
// to a tap. Making and changing an event touches no shared state and, but
// for a Unicode string longer than a few units, no heap.
//
// A test can make the next creations fail, as the system may return no
// event.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Plataforma/Eventos/TiposDeEvento.h"
#include "Plataforma/Geometria/Geometria.h"

namespace zv::plataforma {

class FuenteDeEventos;

class Evento {
 public:
  // CGEventCreate: a blank event (type 0) at the pointer's current location.
  static std::optional<Evento> crear(const FuenteDeEventos* fuente);
  // CGEventCreateMouseEvent: `boton` is read for the other-button types
  // only, as the button number (field 3); left and right types imply theirs.
  static std::optional<Evento> crearDeRaton(const FuenteDeEventos* fuente, TipoDeEvento tipo, Punto lugar,
                                            BotonDeEvento boton);
  // CGEventCreateKeyboardEvent.
  static std::optional<Evento> crearDeTeclado(const FuenteDeEventos* fuente, CodigoDeTecla tecla, bool abajo);
  // CGEventCreateScrollWheelEvent2: `ruedas` (1 to 3) wheel values, the
  // first vertical; the others read as 0 beyond that count. Fields 11 to 13
  // hold them in the given units. The location is the pointer's.
  static std::optional<Evento> crearDeRueda(const FuenteDeEventos* fuente, UnidadDeDesplazamiento unidades,
                                            std::uint32_t ruedas, std::int32_t rueda1, std::int32_t rueda2,
                                            std::int32_t rueda3);
  // The notification a tap receives when the system switched it off.
  static Evento notificacionDeTap(TipoDeEvento tipo);

  TipoDeEvento tipo() const noexcept { return tipo_; }
  void fijarTipo(TipoDeEvento t) noexcept { tipo_ = t; }

  // CGEventGetLocation / CGEventSetLocation.
  Punto lugar() const noexcept { return lugar_; }
  void fijarLugar(Punto p) noexcept { lugar_ = p; }

  // CGEventGetIntegerValueField / CGEventSetIntegerValueField: a field never
  // written reads 0.
  std::int64_t campo(CampoDeEvento c) const noexcept;
  void fijarCampo(CampoDeEvento c, std::int64_t valor) noexcept;
  // Whether the field was written (tests tell "absent" from 0 with it).
  bool tieneCampo(CampoDeEvento c) const noexcept;

  // CGEventGetFlags / CGEventSetFlags. A new event has none.
  std::uint64_t banderas() const noexcept { return banderas_; }
  void fijarBanderas(std::uint64_t b) noexcept { banderas_ = b; }

  // CGEventKeyboardGetUnicodeString / CGEventKeyboardSetUnicodeString.
  std::u16string_view textoUnicode() const noexcept { return texto_; }
  void fijarTextoUnicode(std::u16string_view t) { texto_.assign(t); }

  // The scroll units of a scroll-wheel event.
  UnidadDeDesplazamiento unidades() const noexcept { return unidades_; }

  // CGEventGetTimestamp / CGEventSetTimestamp: nanoseconds since the
  // machine started.
  std::uint64_t marcaDeTiempo() const noexcept { return marcaDeTiempo_; }
  void fijarMarcaDeTiempo(std::uint64_t ns) noexcept { marcaDeTiempo_ = ns; }

  // The suppression interval of the source the event was made with, in
  // seconds; 0 without a source.
  double supresionLocal() const noexcept { return supresionLocal_; }

  // The virtual key (field 9), for keyboard events.
  CodigoDeTecla tecla() const noexcept { return static_cast<CodigoDeTecla>(campo(CampoDeEvento::codigoDeTecla)); }

  // --- The simulated machine -------------------------------------------
  // The next `n` creations of mouse, keyboard, scroll or blank events fail
  // (0 clears).
  static void fallarCreaciones(int n);
  static void reiniciar();

  // An event of the given type with no fields and no time (the record's
  // empty entries; the hardware's events start so).
  explicit Evento(TipoDeEvento tipo) noexcept : tipo_(tipo) {}

 private:
  friend class EventosLocales;  // the hardware makes scroll events in lines

  static constexpr std::size_t capacidadDeCampos = 20;
  struct Campo {
    std::uint32_t numero = 0;
    std::int64_t valor = 0;
  };

  TipoDeEvento tipo_ = TipoDeEvento::nulo;
  Punto lugar_;
  std::uint64_t banderas_ = 0;
  std::uint64_t marcaDeTiempo_ = 0;
  double supresionLocal_ = 0;
  UnidadDeDesplazamiento unidades_ = UnidadDeDesplazamiento::pixel;
  std::uint32_t cuantosCampos_ = 0;
  std::array<Campo, capacidadDeCampos> campos_{};
  std::u16string texto_;

  void tomarDeLaFuente(const FuenteDeEventos* fuente);
};

}  // namespace zv::plataforma
