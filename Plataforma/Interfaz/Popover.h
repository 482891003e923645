#pragma once
// A transient popover (NSPopover, behaviour transient) shown below an
// anchor: here a top-level Qt popup, which Qt closes on a press outside it.
// Its delegate's will-show, did-show and will-close calls are plain
// callbacks. Main thread.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>

class QWidget;

namespace zv::plataforma {

class Popover {
 public:
  Popover();
  ~Popover();
  Popover(const Popover&) = delete;
  Popover& operator=(const Popover&) = delete;

  // contentViewController's view; the popover owns it.
  void fijarContenido(QWidget* contenido);
  QWidget* contenido() const;
  // contentSize.
  void fijarTamano(QSize tamano);
  QSize tamano() const;

  // show(relativeTo:of:preferredEdge: minY): below `ancla` (global
  // coordinates), kept on the screen that holds it. An empty anchor (no
  // tray to point at) puts it at the top right corner of the screen.
  void mostrar(QRect ancla);
  // performClose: and close: alike here (no closing animation).
  void cerrar();
  bool mostrado() const;
  // The window that holds the content.
  QWidget* ventana() const;

  // popoverWillShow:, popoverDidShow:, popoverWillClose:.
  std::function<void()> alIrAMostrarse;
  std::function<void()> alMostrarse;
  std::function<void()> alIrACerrarse;

  // Where a popup of `tamano` goes below `ancla` inside `pantalla`: centred
  // under the anchor, then moved fully onto the screen.
  static QPoint colocar(QRect ancla, QSize tamano, QRect pantalla);

 private:
  class Ventana;
  Ventana* ventana_;
  QWidget* contenido_ = nullptr;
};

}  // namespace zv::plataforma
