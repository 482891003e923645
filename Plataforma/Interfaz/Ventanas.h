#pragma once
// Bringing a window to the front (NSWindow makeKeyAndOrderFront:). Main
// thread.
//
// Without a display the interface runs on a platform that shows windows
// nowhere: they still exist and take the keyboard, but there is nothing to
// raise them above, and Qt would only say so on the terminal each time.

class QWidget;

namespace zv::plataforma {

// Shows the window, above the others where there are others, and makes it
// the key window.
void alFrenteYClave(QWidget* ventana);

}  // namespace zv::plataforma
