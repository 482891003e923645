#pragma once
// Privacy mode's hold on the Mac's own keyboard, mouse and trackpad: an
// active event tap at the head of the HID level that swallows every
// keyboard and mouse event this process did not post, so only the viewer's
// injected input reaches the system. The session keeps one while privacy
// is on, next to the privacy curtain; both come and go together.
//
// Main thread: made there, and released there even when the last
// reference drops elsewhere (the release is then posted to it). The tap's
// callback runs where events are posted. Should the system switch the tap
// off (a callback too slow, the user's input), it is switched on again at
// once, so the Mac does not come free while privacy still shows as on.

#include <cstdint>
#include <memory>

#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/TapDeEventos.h"

namespace zv {

class BloqueoLocal {
 public:
  // Key down and up, flags changed, every mouse button down and up, moves,
  // drags and the scroll wheel.
  static constexpr plataforma::MascaraDeEventos mascara = 0xE401CFE;

  // Installs the tap, or logs that it could not (privacy then goes on
  // without it).
  BloqueoLocal();
  ~BloqueoLocal();
  BloqueoLocal(const BloqueoLocal&) = delete;
  BloqueoLocal& operator=(const BloqueoLocal&) = delete;

  // Whether the tap was made.
  bool bloqueado() const noexcept { return tap_ != nullptr; }

  // The tap's callback; `valorDeUsuario` is this process's id. Passes the
  // system's notifications (after switching the tap back on) and the events
  // this process posted; swallows the rest.
  static plataforma::Evento* filtrar(plataforma::TapDeEventos& tap, plataforma::TipoDeEvento tipo,
                                     plataforma::Evento& evento, std::intptr_t valorDeUsuario);

 private:
  std::shared_ptr<plataforma::TapDeEventos> tap_;
  std::shared_ptr<plataforma::FuenteDeBucle> fuente_;
};

// Sets the Mac's Caps Lock as the viewer has it; any thread. Leaves it
// alone when it is already so.
void fijarBloqMayus(bool encendido);

}  // namespace zv
