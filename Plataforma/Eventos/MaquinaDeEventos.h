#pragma once
// Inside the event stand-in: the one process-wide state that its facilities
// share (taps, pointer, record, held keys and buttons, the front app's
// text), guarded by one recursive lock so that a tap's callback may enable
// taps or post while an event passes. Not for use outside Plataforma/Eventos.

#include <atomic>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Plataforma/Comun/Anillo.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Eventos/TapDeEventos.h"

namespace zv::plataforma {

// The event system's side of a tap; lock held by the caller.
struct DespachoDeTaps {
  // Whether the tap sees an event of this type entering at `ubicacion`.
  static bool ve(const TapDeEventos& tap, UbicacionDeTap ubicacion, MascaraDeEventos mascaraDelTipo);
  // Runs the callback; false when an active filter swallowed the event.
  static bool llamar(TapDeEventos& tap, Evento& evento);
};

}  // namespace zv::plataforma

namespace zv::plataforma::detalle {

// "The next n calls fail", for injected failures.
class FallosContados {
 public:
  void fijar(int n) { pendientes_.store(n < 0 ? 0 : n); }
  bool tomar() {
    int n = pendientes_.load();
    while (n > 0 && !pendientes_.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
  }

 private:
  std::atomic<int> pendientes_{0};
};

struct EstadoDeEventos {
  static constexpr std::size_t capacidadPredeterminada = Anillo<EntradaDelHistorial>::capacidadPredeterminada;
  static constexpr Punto punteroPredeterminado{756, 491};  // the middle of the built-in display

  std::recursive_mutex candado;

  // Injected failures of each facility (atomic; no lock needed).
  FallosContados fallosDeFuentes, fallosDeEventos, fallosDeTaps;

  // Taps in the order events pass them: by location, then placement.
  std::vector<std::weak_ptr<TapDeEventos>> taps;

  Punto puntero = punteroPredeterminado;

  // The record of the latest events.
  Anillo<EntradaDelHistorial> registro{capacidadPredeterminada};
  std::uint64_t secuencia = 0;

  std::bitset<65536> teclas;
  std::bitset<32> botones;
  std::optional<std::uint64_t> bloqueo;
  std::u16string textoDeLaApp;
  std::vector<std::filesystem::path> archivosPegados;
  std::optional<Instante> localesSuprimidosHasta;
};

EstadoDeEventos& estadoDeEventos();

// Runs one event into the system at `ubicacion`: through the taps and,
// unless one swallows it, into the machine; records what became of it.
// `permitido` false records it as refused without running it.
DestinoDelEvento despachar(const Evento& evento, UbicacionDeTap ubicacion, bool local, bool permitido);

// Back to the default machine (lock held by the caller).
void reiniciarEstado(EstadoDeEventos& e);

}  // namespace zv::plataforma::detalle
