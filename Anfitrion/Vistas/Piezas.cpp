/*
 * Gives the views one source for texts, fonts and colours, and a few widgets built on them. The
 * label that cuts its text keeps the full string apart from the one it shows, and works out the
 * cut again whenever the text or the width changes.
 */
#include "Anfitrion/Vistas/Piezas.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>

#include "Plataforma/AppKit/Portapapeles.h"
#include "Plataforma/Fundacion/TextosLocalizados.h"
#include "Plataforma/Interfaz/Iconos.h"

namespace zv {

QString localizado(std::string_view clave) { return qs(plataforma::textoLocalizado(clave)); }
QString localizado(std::string_view clave, std::string_view argumento) {
  return qs(plataforma::textoLocalizado(clave, argumento));
}

// setPixelSize() takes whole numbers only, so a fractional size goes through points at 96 dots per
// inch: 10.5 becomes 7.875 points.
QFont fuente(double puntos, QFont::Weight peso, double espaciado) {
  QFont f = QGuiApplication::font();
  // Points of the Mac's screen are logical pixels.
  if (puntos == static_cast<int>(puntos))
    f.setPixelSize(static_cast<int>(puntos));
  else
    f.setPointSizeF(puntos * 72.0 / 96.0);
  f.setWeight(peso);
  if (espaciado != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, espaciado);
  return f;
}

// Black with alpha rather than greys, so the three tint whatever lies behind: about 85, 50 and 10
// per cent.
QColor colorPrimario() { return QColor(0, 0, 0, 217); }
QColor colorSecundario() { return QColor(0, 0, 0, 128); }
QColor colorSeparador() { return QColor(0, 0, 0, 26); }

Hairline::Hairline(QWidget* padre) : QWidget(padre) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumWidth(0);
}

void Hairline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colorSeparador());
}

SimboloDeFila::SimboloDeFila(std::string_view nombre, int puntos, QWidget* padre) : QLabel(padre), nombre_(nombre) {
  setPixmap(plataforma::iconoDeSimbolo(nombre).pixmap(puntos, puntos));
  setFixedWidth(20);
  setAlignment(Qt::AlignCenter);
  setAccessibleName({});
}

EtiquetaRecortada::EtiquetaRecortada(QWidget* padre) : QLabel(padre) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setWordWrap(false);
}

void EtiquetaRecortada::fijarTexto(const QString& texto) {
  completo_ = texto;
  setToolTip({});
  recortar();
}

QSize EtiquetaRecortada::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }
// The width is constant, so the setText() made during a resize cannot alter the width the layout
// gives.
QSize EtiquetaRecortada::sizeHint() const { return {0, fontMetrics().height()}; }

void EtiquetaRecortada::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  recortar();
}

// Cuts from the full text, not from the shown one, so a label that widens gets its letters back.
void EtiquetaRecortada::recortar() { setText(fontMetrics().elidedText(completo_, Qt::ElideRight, width())); }

void copiarCodigo(const std::string& codigo) {
  plataforma::Portapapeles::vaciar();
  plataforma::Portapapeles::escribirObjetos({codigo});
  // clipboard() is a pointer and is checked before use; the pasteboard has the code already.
  if (auto* portapapeles = QGuiApplication::clipboard()) portapapeles->setText(qs(codigo));
}

}  // namespace zv
