#pragma once
// CGEventTap: a callback that sees the events entering the system at one
// location, in tap order. An active filter may change an event or swallow
// it; a listener only sees a copy. A tap works only while it is enabled
// and its run-loop source is in a run loop. The tap lives while its owner
// holds it; dropping the last reference removes it.
//
// The callback runs on the thread that posts the event (or that makes the
// local event), under the event system's one lock, so it must not wait for
// another thread that posts. It may enable or disable taps and post events.
//
// Creation fails without the accessibility permission, and when a test asks
// for it. A test can also make the system switch taps off, as macOS does
// when a callback is too slow or the user's input demands it; the callback
// then receives the matching notification type.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/TiposDeEvento.h"

namespace zv::plataforma {

class TapDeEventos;

// CGEventTapCallBack: returns the event to pass it on (the same one, maybe
// changed) or null to swallow it. `valorDeUsuario` is the one given at
// creation.
using RetrollamadaDeTap =
    std::function<Evento*(TapDeEventos& tap, TipoDeEvento tipo, Evento& evento, std::intptr_t valorDeUsuario)>;

// CFRunLoopSource of a tap's port.
class FuenteDeBucle {
 public:
  // CFRunLoopAddSource(CFRunLoopGetMain(), fuente, kCFRunLoopCommonModes).
  void agregarAlBuclePrincipal();
  // CFRunLoopRemoveSource on the same run loop and modes.
  void quitarDelBuclePrincipal();
  bool enElBucle() const;

  explicit FuenteDeBucle(std::weak_ptr<TapDeEventos> tap) : tap_(std::move(tap)) {}

 private:
  std::weak_ptr<TapDeEventos> tap_;
};

enum class MotivoDeDesactivacion { tiempo, entradaDelUsuario };

class TapDeEventos : public std::enable_shared_from_this<TapDeEventos> {
 public:
  // CGEventTapCreate; absent when the system refuses. A new tap is enabled.
  static std::shared_ptr<TapDeEventos> crear(UbicacionDeTap ubicacion, ColocacionDeTap colocacion, OpcionDeTap opcion,
                                             MascaraDeEventos mascara, RetrollamadaDeTap retrollamada,
                                             std::intptr_t valorDeUsuario);
  ~TapDeEventos();
  TapDeEventos(const TapDeEventos&) = delete;
  TapDeEventos& operator=(const TapDeEventos&) = delete;

  // CGEventTapEnable / CGEventTapIsEnabled.
  void activar(bool activo);
  bool activo() const;

  // CFMachPortCreateRunLoopSource.
  std::shared_ptr<FuenteDeBucle> crearFuenteDeBucle();

  UbicacionDeTap ubicacion() const noexcept { return ubicacion_; }
  OpcionDeTap opcion() const noexcept { return opcion_; }
  MascaraDeEventos mascara() const noexcept { return mascara_; }
  bool enElBucle() const;

  // --- The simulated machine -------------------------------------------
  // The system switches off every enabled tap (a callback took too long,
  // or the user's input asked for it) and tells each callback, whose tap
  // is in a run loop, with the notification.
  static void desactivarPorElSistema(MotivoDeDesactivacion motivo);
  // The taps alive now, in the order events pass them.
  static std::vector<std::shared_ptr<TapDeEventos>> vivos();
  // The next `n` creations fail (0 clears).
  static void fallarCreaciones(int n);
  static void reiniciar();

  struct Llave;  // lets only crear() build one
  TapDeEventos(Llave, UbicacionDeTap ubicacion, OpcionDeTap opcion, MascaraDeEventos mascara,
               RetrollamadaDeTap retrollamada, std::intptr_t valorDeUsuario);

 private:
  friend class FuenteDeBucle;
  friend struct DespachoDeTaps;

  const UbicacionDeTap ubicacion_;
  const OpcionDeTap opcion_;
  const MascaraDeEventos mascara_;
  const RetrollamadaDeTap retrollamada_;
  const std::intptr_t valorDeUsuario_;
  // Guarded by the event system's lock.
  bool activo_ = true;
  bool enBucle_ = false;
};

}  // namespace zv::plataforma
