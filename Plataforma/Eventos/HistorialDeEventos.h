#pragma once
// What the simulated Mac did with every event that reached it, posted by a
// process or made by its own keyboard and mouse: a record tests read, in
// order, with what became of each event, plus what the machine holds now
// (keys and mouse buttons down) and whether the screen was locked by its
// keyboard shortcut. Thread-safe.
//
// The record keeps the latest entries up to its capacity (4096 unless a
// test sets another), so a long-running host does not grow without bound;
// every entry has a sequence number that keeps counting, by which a test
// marks a place and reads what came after.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Plataforma/Eventos/Evento.h"

namespace zv::plataforma {

enum class DestinoDelEvento {
  entregado,   // reached the system: it moved the pointer, pressed a key...
  tragado,     // an active tap swallowed it
  suprimido,   // a local event held back after a posted one (suppression interval)
  sinPermiso,  // posted by a process without the accessibility permission
};

struct EntradaDelHistorial {
  std::uint64_t secuencia = 0;  // 1 for the first event after reiniciar()
  Evento evento{TipoDeEvento::nulo};  // as the taps left it
  UbicacionDeTap ubicacion = UbicacionDeTap::hid;
  DestinoDelEvento destino = DestinoDelEvento::entregado;
  bool local = false;  // made by the Mac's own hardware, not posted
};

class HistorialDeEventos {
 public:
  // The kept entries, oldest first.
  static std::vector<EntradaDelHistorial> entradas();
  // The kept entries numbered after `secuencia`.
  static std::vector<EntradaDelHistorial> desde(std::uint64_t secuencia);
  // The number of the latest entry; 0 when none.
  static std::uint64_t ultimaSecuencia();
  // Forgets the entries; numbering and machine state go on.
  static void vaciar();
  // Forgets the entries too.
  static void fijarCapacidad(std::size_t entradas);

  // Virtual keys held down on the machine, ascending.
  static std::vector<CodigoDeTecla> teclasAbajo();
  // Mouse button numbers held down, ascending.
  static std::vector<std::uint32_t> botonesAbajo();
  static bool nadaAbajo() { return teclasAbajo().empty() && botonesAbajo().empty(); }

  // The sequence number of the delivered Control-Command-Q key-down that
  // locked the screen, or absent while the screen is not locked.
  static std::optional<std::uint64_t> pantallaBloqueada();
  // The person at the Mac logs in again.
  static void desbloquearPantalla();
};

}  // namespace zv::plataforma
