#pragma once
// Bringing a window to the front (NSWindow makeKeyAndOrderFront:), or
// showing one without making it key (orderFront:). Main thread.
//
// Without a display the interface runs on a platform that shows windows
// nowhere: they still exist and take the keyboard, but there is nothing to
// raise them above, and Qt would only say so on the terminal each time.
// The application's entry says once whether it runs so; the views then
// claim nothing about windows the user cannot see.

class QWidget;

namespace zv::plataforma {

// Shows the window, above the others where there are others, and makes it
// the key window.
void alFrenteYClave(QWidget* ventana);
// Shows the window in front, out of the minimized state where it was
// minimized, without taking the keyboard from the window that has it, this
// program's or another's: the window manager is asked not to focus it when
// it maps it, and where it does all the same, to give the keyboard back.
// Whoever keeps the key window in front raises it after this call.
void mostrarSinActivar(QWidget* ventana);

// Whether Qt runs on a platform that shows windows somewhere (not the
// off-screen one). Once QApplication exists.
bool plataformaQueMuestraVentanas();
// Whether the interface has a screen to show windows on, as the entry found
// it at start; true until it says otherwise.
bool hayPantalla();
void fijarHayPantalla(bool hay);

}  // namespace zv::plataforma
