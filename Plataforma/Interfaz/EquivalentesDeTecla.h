#pragma once
// The main menu's key equivalents in every window of the application: a
// key press with Control (Command on a Mac's keyboard) goes to the main
// menu (performKeyEquivalent:) before the focused control sees it, as
// AppKit hands key equivalents to the main menu from any window. Shortcuts
// a window sets itself still come first, as a key window's own do on a
// Mac. Main thread (Qt's GUI thread).

#include <QKeyEvent>

#include "Plataforma/AppKit/Menu.h"

namespace zv::plataforma {

class EquivalentesDeTecla {
 public:
  // Needs the QApplication; a second call changes nothing.
  static void instalar();
  static void quitar();

  // The key-down AppKit would make of a Qt key press: Control is Command,
  // Shift is Shift, Alt is Option, Meta is Control; the characters without
  // modifiers are the key's own, lower case for letters.
  static EventoDeTecla eventoDe(const QKeyEvent& tecla);
};

}  // namespace zv::plataforma
