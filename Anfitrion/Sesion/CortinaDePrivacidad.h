#pragma once
// Privacy mode's curtain: one black borderless window at the shielding
// level on every screen of the Mac, above everything, so whoever sits at
// the Mac sees nothing of the session. The session tells the screen
// capture to leave these windows out, so the viewer keeps seeing the real
// screen. It is kept next to the local input lock while privacy is on.
//
// Screens that come during privacy (a virtual display, a monitor plugged
// in or switched back on, a display that now mirrors another) are covered
// too: on every change of the screens the curtain follows them, and tells
// whoever asked when its windows changed, so the capture leaves the new
// ones out as well.
//
// Main thread: made and changed there, and its windows go away there even
// when the last reference drops elsewhere.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Plataforma/AppKit/Ventana.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv {

class CortinaDePrivacidad {
 public:
  // Window numbers, in the order of the screens.
  using AlCambiar = std::function<void(const std::vector<std::uint32_t>& numeros)>;

  // Shows one window on each screen; `alCambiar` is told of the new
  // numbers whenever screens come or go.
  explicit CortinaDePrivacidad(AlCambiar alCambiar = {});
  ~CortinaDePrivacidad();
  CortinaDePrivacidad(const CortinaDePrivacidad&) = delete;
  CortinaDePrivacidad& operator=(const CortinaDePrivacidad&) = delete;

  std::vector<std::uint32_t> numerosDeVentana() const;

  // Brings the windows in line with the screens there are now: one per
  // screen, on its frame. True when the window numbers changed.
  bool seguirALasPantallas();

  struct Ventanas;

 private:
  // Shared with the screen-change handler, which must find it gone rather
  // than dangling.
  std::shared_ptr<Ventanas> ventanas_;
  plataforma::CentroDeNotificaciones::Observador observador_;
};

}  // namespace zv
