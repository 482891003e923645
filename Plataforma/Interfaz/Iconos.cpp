#include "Plataforma/Interfaz/Iconos.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace zv::plataforma {
namespace {

// The freedesktop symbolic icon each symbol is drawn from ("-symbolic" is
// added); the two without one in the theme are drawn here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> tabla{{
    {"gearshape", "emblem-system"},
    {"iphone.and.arrow.forward", "phone"},
    {"lock.shield", "security-high"},
    {"display", "video-display"},
    {"speaker.wave.2", "audio-volume-medium"},
    {"key", "dialog-password"},
    {"globe", ""},
    {"house", "user-home"},
    {"arrow.counterclockwise", "object-rotate-left"},
    {"power", "system-shutdown"},
    {"doc.on.doc", "edit-copy"},
    {"checkmark.circle.fill", "emblem-default"},
    {"rectangle.dashed.badge.record", ""},
    {"accessibility", "preferences-desktop-accessibility"},
    {"exclamationmark.triangle", "dialog-warning"},
}};

// Where the theme keeps its symbolic icons, rendered at these sizes.
constexpr const char* carpetaDelTema = "/usr/share/icons/Adwaita";
constexpr std::array<int, 6> tamanosDelTema{16, 24, 32, 48, 64, 96};

// A symbol's shape: its coverage (alpha) at each size the theme has, or a
// drawing in a 16-unit square.
struct Forma {
  std::map<int, QImage> mascaras;
  std::function<void(QPainter&)> dibujo;
  bool vacia() const { return mascaras.empty() && !dibujo; }
};

// The theme's symbolic PNGs are black with their secondary parts in light
// grey; the shape keeps the first whole and the second faint, so every
// symbol is one colour.
QImage mascaraDe(const QImage& origen) {
  QImage m = origen.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < m.height(); ++y) {
    auto* fila = reinterpret_cast<QRgb*>(m.scanLine(y));
    for (int x = 0; x < m.width(); ++x) {
      const QRgb p = fila[x];
      const int alfa = qGray(p) > 128 ? qAlpha(p) * 35 / 100 : qAlpha(p);
      fila[x] = qRgba(0, 0, 0, alfa);
    }
  }
  return m;
}

std::optional<QImage> archivoDelTema(std::string_view nombre, int tamano) {
  const QString carpeta = QString("%1/%2x%2").arg(carpetaDelTema).arg(tamano);
  const QString archivo = QString::fromUtf8(nombre.data(), qsizetype(nombre.size())) + "-symbolic.symbolic.png";
  for (const auto& contexto : QDir(carpeta).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString ruta = carpeta + "/" + contexto + "/" + archivo;
    if (QFile::exists(ruta)) {
      QImage imagen(ruta);
      if (!imagen.isNull()) return imagen;
    }
  }
  return std::nullopt;
}

constexpr double trazo = 1.5;

// A globe: the outline, the equator, two parallels and a meridian.
void dibujarGlobo(QPainter& p) {
  p.setPen(QPen(Qt::black, trazo));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(1.75, 1.75, 12.5, 12.5));
  p.drawEllipse(QRectF(5.25, 1.75, 5.5, 12.5));
  p.drawLine(QPointF(1.75, 8), QPointF(14.25, 8));
  p.drawLine(QPointF(3.2, 4.75), QPointF(12.8, 4.75));
  p.drawLine(QPointF(3.2, 11.25), QPointF(12.8, 11.25));
}

// A dashed screen with a recording dot on its corner.
void dibujarGrabacion(QPainter& p) {
  QPen guiones(Qt::black, trazo);
  guiones.setDashPattern({1.5, 1.2});
  p.setPen(guiones);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(0.75, 2.75, 12.5, 9.5), 1.5, 1.5);
  // The dot stands clear of the dashes.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawEllipse(QPointF(12, 12), 4.25, 4.25);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.drawEllipse(QPointF(12, 12), 3, 3);
}

const Forma& formaDe(std::string_view simbolo) {
  static std::mutex candado;
  static std::map<std::string, Forma, std::less<>> formas;
  std::lock_guard bloqueo(candado);
  if (auto it = formas.find(simbolo); it != formas.end()) return it->second;
  Forma f;
  if (simbolo == "globe") f.dibujo = dibujarGlobo;
  if (simbolo == "rectangle.dashed.badge.record") f.dibujo = dibujarGrabacion;
  if (auto nombre = nombreEnElTema(simbolo); !nombre.empty())
    for (int t : tamanosDelTema)
      if (auto imagen = archivoDelTema(nombre, t)) f.mascaras[t] = mascaraDe(*imagen);
  return formas.emplace(std::string(simbolo), std::move(f)).first->second;
}

// The shape's coverage at `lado` pixels: the theme's nearest size at or
// above it, scaled down, or the drawing.
QImage cobertura(const Forma& f, int lado) {
  QImage m(lado, lado, QImage::Format_ARGB32_Premultiplied);
  m.fill(Qt::transparent);
  QPainter p(&m);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (f.dibujo) {
    p.scale(lado / 16.0, lado / 16.0);
    f.dibujo(p);
  } else if (!f.mascaras.empty()) {
    auto it = f.mascaras.lower_bound(lado);
    if (it == f.mascaras.end()) it = std::prev(f.mascaras.end());
    p.drawImage(QRect(0, 0, lado, lado), it->second);
  }
  return m;
}

QImage tenida(const QImage& cobertura, const QColor& color) {
  QImage r = cobertura;
  QPainter p(&r);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(r.rect(), color);
  return r;
}

// A template image where the surface's colours are unknown (a tray): the
// dark symbol on a light rim, seen on light and dark panels alike.
QImage conBorde(const QImage& c) {
  QImage r(c.size(), QImage::Format_ARGB32_Premultiplied);
  r.fill(Qt::transparent);
  QPainter p(&r);
  const QImage borde = tenida(c, QColor(255, 255, 255, 200));
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      if (dx || dy) p.drawImage(QPoint(dx, dy), borde);
  p.drawImage(QPoint(0, 0), tenida(c, QColor(46, 52, 54)));
  return r;
}

QColor colorDelModo(QIcon::Mode modo) {
  const QPalette paleta = QGuiApplication::palette();
  if (modo == QIcon::Selected) return paleta.color(QPalette::Active, QPalette::HighlightedText);
  if (modo == QIcon::Disabled) return paleta.color(QPalette::Disabled, QPalette::WindowText);
  return paleta.color(QPalette::Active, QPalette::WindowText);
}

// A symbol drawn in one colour: the painter's pen when it paints (so a
// symbol beside a text takes the text's colour, as a template image does),
// the palette's for the mode as a pixmap; a template for a tray always
// dark on a light rim.
class MotorDeSimbolo : public QIconEngine {
 public:
  MotorDeSimbolo(const Forma& forma, bool plantilla) : forma_(forma), plantilla_(plantilla) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode modo, QIcon::State) override {
    const qreal escala = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const int lado = qMax(1, qRound(qMin(rect.width(), rect.height()) * escala));
    QColor color = colorDelModo(modo);
    if (modo == QIcon::Normal || modo == QIcon::Active)
      if (painter->pen().style() != Qt::NoPen) color = painter->pen().color();
    QImage imagen = dibujar(lado, color);
    imagen.setDevicePixelRatio(escala);
    const QSize logico = imagen.deviceIndependentSize().toSize();
    painter->drawImage(QRect(rect.center() - QPoint(logico.width() / 2, logico.height() / 2), logico), imagen);
  }

  QPixmap pixmap(const QSize& tamano, QIcon::Mode modo, QIcon::State estado) override {
    return scaledPixmap(tamano, modo, estado, 1.0);
  }

  QPixmap scaledPixmap(const QSize& tamano, QIcon::Mode modo, QIcon::State, qreal escala) override {
    const int lado = qMax(1, qRound(qMin(tamano.width(), tamano.height()) * escala));
    QPixmap p = QPixmap::fromImage(dibujar(lado, colorDelModo(modo)));
    p.setDevicePixelRatio(escala);
    return p;
  }

  QSize actualSize(const QSize& tamano, QIcon::Mode, QIcon::State) override {
    const int lado = qMin(tamano.width(), tamano.height());
    return {lado, lado};
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> r;
    for (int t : tamanosDelTema) r.append({t, t});
    return r;
  }

  QString key() const override { return "zv-simbolo"; }
  QIconEngine* clone() const override { return new MotorDeSimbolo(forma_, plantilla_); }

 private:
  QImage dibujar(int lado, const QColor& color) const {
    const QImage c = cobertura(forma_, lado);
    return plantilla_ ? conBorde(c) : tenida(c, color);
  }
  const Forma& forma_;
  bool plantilla_;
};

// A plain outlined glyph: a rounded square with the symbol's initial. Seen
// only for a symbol no table above names, or whose theme files are missing.
QIcon dibujado(std::string_view simbolo) {
  QPixmap lienzo(32, 32);
  lienzo.fill(Qt::transparent);
  QPainter p(&lienzo);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 2.5));
  p.drawRoundedRect(QRectF(3, 3, 26, 26), 6, 6);
  QFont f = p.font();
  f.setPixelSize(16);
  f.setBold(true);
  p.setFont(f);
  const QChar inicial = simbolo.empty() ? QChar('?') : QChar(simbolo.front()).toUpper();
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QString(inicial));
  return QIcon(lienzo);
}

}  // namespace

std::string_view nombreEnElTema(std::string_view simbolo) {
  for (const auto& [s, n] : tabla)
    if (s == simbolo) return n;
  return {};
}

bool simboloDelTema(std::string_view simbolo) { return !formaDe(simbolo).vacia(); }

QIcon iconoDeSimbolo(std::string_view simbolo, bool plantilla) {
  const Forma& forma = formaDe(simbolo);
  QIcon icono = forma.vacia() ? dibujado(simbolo) : QIcon(new MotorDeSimbolo(forma, plantilla));
  icono.setIsMask(plantilla);
  return icono;
}

QPixmap pixmapDeSimbolo(std::string_view simbolo, int lado, const QColor& color) {
  const Forma& forma = formaDe(simbolo);
  if (forma.vacia()) return dibujado(simbolo).pixmap(lado, lado);
  const qreal escala = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  QPixmap p = QPixmap::fromImage(tenida(cobertura(forma, qRound(lado * escala)), color));
  p.setDevicePixelRatio(escala);
  return p;
}

}  // namespace zv::plataforma
