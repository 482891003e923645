#pragma once
// NSCursor: a picture and its hot spot (in points, from the picture's
// top-left corner); and the cursor the system shows now, which AppKit gives
// through the class method "currentSystemCursor", one that is looked up by
// name at run time. Thread-safe.
//
// Simulated: the system's cursor starts as the arrow; tests put up other
// cursors, answer none, or take the class method away.

#include <memory>
#include <string_view>

#include "Plataforma/AppKit/Imagen.h"
#include "Plataforma/Geometria/Geometria.h"

namespace zv::plataforma {

class Cursor {
 public:
  static constexpr std::string_view selectorDelCursorDelSistema = "currentSystemCursor";

  Cursor(std::shared_ptr<const Imagen> imagen, Punto puntoCaliente)
      : imagen_(std::move(imagen)), puntoCaliente_(puntoCaliente) {}

  // Never null.
  const Imagen& imagen() const noexcept { return *imagen_; }
  const Punto& puntoCaliente() const noexcept { return puntoCaliente_; }

  // [NSCursor respondsToSelector:]: whether the class answers `selector`.
  static bool claseRespondeA(std::string_view selector);
  // The class method "currentSystemCursor": absent when the class does not
  // answer it, or when it gives nothing.
  static std::shared_ptr<const Cursor> cursorDelSistema();
  // arrowCursor: 16 x 24 points, hot spot (4, 3), drawn at 1x and 2x.
  static std::shared_ptr<const Cursor> flecha();

  // --- The simulated machine -------------------------------------------
  // The arrow up, the class method present.
  static void reiniciar();
  // The system now shows `cursor` (null: the method gives nothing).
  static void mostrar(std::shared_ptr<const Cursor> cursor);
  static void fijarMetodoPresente(bool presente);

 private:
  std::shared_ptr<const Imagen> imagen_;
  Punto puntoCaliente_;
};

}  // namespace zv::plataforma
