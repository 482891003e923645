/*
 * Keeps one popup window for the whole life of the popover and moves it beside an anchor each time
 * it is shown. The will-show callback runs before the size is read, so it can still change the
 * content or the size; the did-show callback runs once the window is in front. Closing through
 * cerrar or by Qt itself ends in the window's hideEvent, which makes the will-close call.
 */
#include "Plataforma/Interfaz/Popover.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "Plataforma/Interfaz/Ventanas.h"

namespace zv::plataforma {

class Popover::Ventana : public QWidget {
 public:
  explicit Ventana(Popover& duenio) : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), duenio_(duenio) {
    auto* capa = new QVBoxLayout(this);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(0);
    // A close only hides the window, so it can be shown again; the Popover destructor deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
  }

 protected:
  void hideEvent(QHideEvent* e) override {
    QWidget::hideEvent(e);
    // Spontaneous hides come from the window system and are not a close. The callback is called
    // through a copy, so it may replace alIrACerrarse while it runs.
    if (!e->spontaneous())
      if (auto llamada = duenio_.alIrACerrarse) llamada();
  }

 private:
  Popover& duenio_;
};

Popover::Popover() : ventana_(new Ventana(*this)) {}

Popover::~Popover() {
  // Cleared first, so that no will-close call reaches the owner during destruction. The content
  // goes with the window, its parent.
  alIrACerrarse = nullptr;
  delete ventana_;
}

void Popover::fijarContenido(QWidget* contenido) {
  if (contenido_) {
    ventana_->layout()->removeWidget(contenido_);
    delete contenido_;
  }
  contenido_ = contenido;
  if (contenido_) ventana_->layout()->addWidget(contenido_);
}

QWidget* Popover::contenido() const { return contenido_; }

void Popover::fijarTamano(QSize tamano) { ventana_->setFixedSize(tamano); }

QSize Popover::tamano() const { return ventana_->size(); }

QPoint Popover::colocar(QRect ancla, QSize tamano, QRect pantalla) {
  QPoint p;
  if (ancla.isEmpty()) {
    // QRect::right() is left + width - 1, hence the + 1: on a screen 1280 wide from 0, a popup of
    // 300 starts at 1279 + 1 - 300 = 980.
    p = QPoint(pantalla.right() + 1 - tamano.width(), pantalla.top());
  } else {
    p = QPoint(ancla.center().x() - tamano.width() / 2, ancla.bottom() + 1);
    // A tray at the bottom of the screen: the popup opens above it.
    if (p.y() + tamano.height() > pantalla.bottom() + 1) p.setY(ancla.top() - tamano.height());
  }
  // The inner max keeps clamp's bounds in order when the popup is larger than the screen: 1400
  // wide on 1280 would give an upper bound of -120, so it is pinned to the left edge instead.
  p.setX(std::clamp(p.x(), pantalla.left(), std::max(pantalla.left(), pantalla.right() + 1 - tamano.width())));
  p.setY(std::clamp(p.y(), pantalla.top(), std::max(pantalla.top(), pantalla.bottom() + 1 - tamano.height())));
  return p;
}

void Popover::mostrar(QRect ancla) {
  if (mostrado()) return;
  if (alIrAMostrarse) alIrAMostrarse();
  QScreen* pantalla = ancla.isEmpty() ? nullptr : QGuiApplication::screenAt(ancla.center());
  if (!pantalla) pantalla = QGuiApplication::primaryScreen();
  const QRect area = pantalla ? pantalla->availableGeometry() : QRect(0, 0, 1280, 800);
  ventana_->move(colocar(ancla, ventana_->size(), area));
  alFrenteYClave(ventana_);
  if (alMostrarse) alMostrarse();
}

void Popover::cerrar() {
  if (mostrado()) ventana_->hide();
}

bool Popover::mostrado() const { return ventana_->isVisible(); }

QWidget* Popover::ventana() const { return ventana_; }

}  // namespace zv::plataforma
