#pragma once
// The Mac's own keyboard, mouse and trackpad, which tests drive: events made
// by the machine's hardware (source process 0, never this process), entering
// the system at the HID level through the same taps as posted events. They
// are held back for a while after a posted event from a source with a
// suppression interval. Thread-safe; each call returns what became of the
// event.

#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"

namespace zv::plataforma {

class EventosLocales {
 public:
  // The source process id of hardware events.
  static constexpr std::int64_t pidDelHardware = 0;

  // Any event, stamped as the hardware's.
  static DestinoDelEvento enviar(Evento evento);
  static DestinoDelEvento tecla(CodigoDeTecla tecla, bool abajo, std::uint64_t banderas = 0);
  // A mouse event of `tipo` at `lugar`; for other-button types, `boton` is
  // the button number.
  static DestinoDelEvento raton(TipoDeEvento tipo, Punto lugar, std::uint32_t boton = 2);
  // A scroll of `lineas` lines on the vertical wheel.
  static DestinoDelEvento rueda(std::int32_t lineas);
};

}  // namespace zv::plataforma
