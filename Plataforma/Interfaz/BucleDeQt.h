#pragma once
// The main executor on Qt's event loop. While the user interface runs, the
// thread that owns the QApplication is the main thread: every post to
// hiloPrincipal() queues one pump of the executor into Qt's loop, so the
// model's tasks, timers and notices run between Qt's own events, on the
// same thread as the widgets.
//
// Install it after the QApplication exists, on its thread; it stays until
// the QApplication goes away or quitar() is called. detenerHiloPrincipal()
// (the application's terminate) then ends QApplication::exec(), whatever
// windows are open: no window can cancel it.

namespace zv::plataforma {

class BucleDeQt {
 public:
  static void instalar();
  static void quitar();
  static bool instalado();
  // Runs what is ready on the main executor and Qt's posted events, until
  // both are idle (tests, after a step that posts).
  static void bombear();
};

}  // namespace zv::plataforma
