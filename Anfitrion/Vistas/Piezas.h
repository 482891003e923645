#pragma once
// Small widgets and helpers the host's views share: texts through the
// string table, fonts in the system's points (one point is one logical
// pixel), the label colours, a hairline, a row's symbol column, a label
// that cuts its text with an ellipsis, and copying the pairing code. Main
// thread.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

namespace zv {

// The localized text whose key is the Spanish text.
QString localizado(std::string_view clave);
QString localizado(std::string_view clave, std::string_view argumento);
inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// The system font at `puntos` (logical pixels), with a weight and tracking.
QFont fuente(double puntos, QFont::Weight peso = QFont::Normal, double espaciado = 0);

QColor colorPrimario();
QColor colorSecundario();
QColor colorSeparador();

// A line across the width it is given (0.5 pt: one pixel here).
class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* padre = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A system symbol at 16 pt in a box 20 pt wide.
class SimboloDeFila : public QLabel {
 public:
  explicit SimboloDeFila(std::string_view nombre, int puntos = 16, QWidget* padre = nullptr);
  const std::string& nombre() const noexcept { return nombre_; }

 private:
  std::string nombre_;
};

// One line, cut at its end with an ellipsis when it does not fit; it asks
// for no width of its own, so a neighbour at natural width keeps its text.
class EtiquetaRecortada : public QLabel {
 public:
  explicit EtiquetaRecortada(QWidget* padre = nullptr);
  void fijarTexto(const QString& texto);
  const QString& textoCompleto() const noexcept { return completo_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void recortar();
  QString completo_;
};

// Clears the general pasteboard and puts the code on it as plain text
// (mirrored to the desktop's clipboard).
void copiarCodigo(const std::string& codigo);

}  // namespace zv
