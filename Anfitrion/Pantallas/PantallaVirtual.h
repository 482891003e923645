#pragma once
// One virtual display of the Mac, of the size a viewer asks for: made with
// a serial number from 1 to 8 that no other display of this program uses,
// changed in place when a new request fits, waited for until the system
// has it online in the wanted mode, and placed to the right of the other
// displays when asked. The display exists exactly as long as this object:
// the last reference going removes it, on whatever thread that happens.
//
// Threads: construction, the operations and the pool `libres()` belong to
// the main thread; the pure size helpers run anywhere; the reserved
// serials have a lock of their own, since a release may happen anywhere.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/Protegido.h"
#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Pantallas/TiposDePantallas.h"

namespace zv {

class PantallaVirtual : public std::enable_shared_from_this<PantallaVirtual> {
 public:
  static constexpr std::uint32_t fabricante = 0x5A56;
  static constexpr std::uint32_t producto = 1;
  static constexpr std::uint32_t seriesPosibles = 8;
  static constexpr std::int64_t ladoMinimo = 488;
  static constexpr std::int64_t cuadrosMinimos = 30;
  static constexpr std::int64_t topeMinimo = 3840;
  // The largest display made: a side, and the pixels in all.
  static constexpr std::int64_t ladoMaximo = 8192;
  static constexpr std::int64_t pixelesMaximos = 40'000'000;
  static constexpr double pixelesPorPulgada = 218;

  // Main thread. Nothing, after an error line, when the display cannot be
  // made or is larger than ladoMaximo a side or pixelesMaximos in all.
  // `factor` 2 or more asks for HiDPI.
  static std::shared_ptr<PantallaVirtual> crear(std::int64_t factor, std::int64_t cuadrosPorSegundo,
                                                std::int64_t escalaDelEscritorio, plataforma::Tamano pixeles);
  ~PantallaVirtual();
  PantallaVirtual(const PantallaVirtual&) = delete;
  PantallaVirtual& operator=(const PantallaVirtual&) = delete;

  // The mode in force (the one the system last accepted).
  plataforma::IdDePantalla id() const noexcept { return id_; }
  plataforma::Tamano pixeles() const noexcept { return pixeles_; }
  bool retina() const noexcept { return retina_; }
  std::int64_t cuadrosPorSegundo() const noexcept { return cuadrosPorSegundo_; }
  std::int64_t escalaDelEscritorio() const noexcept { return escalaDelEscritorio_; }
  // The largest side, in pixels, it takes; fixed at creation.
  std::int64_t tope() const noexcept { return tope_; }
  std::uint32_t serie() const noexcept { return serie_; }
  bool identificadorAnotado() const noexcept { return identificadorAnotado_; }

  // Main thread. 0: nothing to change; 1: the new mode was applied; 2: this
  // display cannot serve the request (larger than `tope` or than the
  // largest display made, or refused).
  int cambiarModo(std::int64_t factor, std::int64_t cuadrosPorSegundo, std::int64_t escalaDelEscritorio,
                  plataforma::Tamano pixeles);
  // Main thread. Up to 50 looks 0.1 s apart; once online, sets the mode.
  // False when it never came online.
  plataforma::Asincrono<bool> esperarEnLinea();
  // Main thread. Chooses and configures the system mode matching the mode
  // in force; true when the display is in it.
  plataforma::Asincrono<bool> fijarModo();
  // Main thread. Left edge on the right edge of the rightmost other active
  // display, at y 0.
  void ponerALaDerecha();

  // Pure helpers.
  // Each side rounded down to even and raised to at least 488.
  static plataforma::Tamano tamanoPar(plataforma::Tamano pixeles);
  // The desktop scale (100 to 400) this size can hold; logs when it is not
  // the one asked for.
  static std::int64_t escalaQueCabe(std::int64_t escala, bool retina, plataforma::Tamano pixeles);
  // The mode's size in points.
  static std::pair<std::uint32_t, std::uint32_t> tamanoDelModo(bool retina, std::int64_t escala,
                                                               plataforma::Tamano pixeles);
  // Serials of the online displays of vendor 0x5A56 (of any copy of the
  // program), from the first 32 online displays.
  static std::set<std::uint32_t> seriesEnUso();
  // The lowest free serial from 1 to 8, now reserved; nothing when all are
  // taken.
  static std::optional<std::uint32_t> serieLibre();

  // Displays kept from the previous session. Main thread only.
  static std::vector<std::shared_ptr<PantallaVirtual>>& libres();
  // Main thread. The first kept display big enough for the request, out of
  // the pool and set to it; nothing when none is, or when that one refuses
  // the mode (it is dropped then, and no other is tried).
  static std::shared_ptr<PantallaVirtual> tomarDeLibres(std::int64_t factor, std::int64_t cuadrosPorSegundo,
                                                        std::int64_t escalaDelEscritorio, plataforma::Tamano pixeles);
  // Serials this process holds; their own lock.
  static plataforma::Protegido<std::set<std::uint32_t>>& seriesReservadas();

  struct Privado {};
  class ObjetosDePantalla;
  PantallaVirtual(Privado, std::shared_ptr<ObjetosDePantalla> objetos, std::uint32_t serie, std::int64_t tope,
                  plataforma::Tamano pixeles, std::int64_t cuadros, bool retina, std::int64_t escala);

 private:
  plataforma::IdDePantalla id_ = plataforma::ningunaPantalla;
  plataforma::Tamano pixeles_;
  bool retina_ = false;
  std::int64_t cuadrosPorSegundo_ = cuadrosMinimos;
  std::int64_t escalaDelEscritorio_ = 100;
  std::int64_t tope_ = topeMinimo;
  std::uint32_t serie_ = 0;
  std::shared_ptr<ObjetosDePantalla> objetos_;
  bool identificadorAnotado_ = false;
};

}  // namespace zv
