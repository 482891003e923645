#include "Plataforma/Interfaz/Iconos.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>
#include <utility>

namespace zv::plataforma {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> tabla{{
    {"gearshape", "emblem-system"},
    {"iphone.and.arrow.forward", "phone"},
    {"lock.shield", "security-high"},
    {"display", "video-display"},
    {"speaker.wave.2", "audio-volume-medium"},
    {"key", "dialog-password"},
    {"globe", "network-workgroup"},
    {"house", "user-home"},
    {"arrow.counterclockwise", "view-refresh"},
    {"power", "system-shutdown"},
    {"doc.on.doc", "edit-copy"},
    {"checkmark.circle.fill", "emblem-default"},
    {"rectangle.dashed.badge.record", "media-record"},
    {"accessibility", "preferences-desktop-accessibility"},
    {"exclamationmark.triangle", "dialog-warning"},
}};

void prepararTema() {
  static const bool hecho = [] {
    auto rutas = QIcon::themeSearchPaths();
    if (!rutas.contains("/usr/share/icons")) rutas.prepend("/usr/share/icons");
    QIcon::setThemeSearchPaths(rutas);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
    return true;
  }();
  (void)hecho;
}

// A plain outlined glyph: a rounded square with the symbol's initial. Seen
// only where the icon theme is missing.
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

bool simboloDelTema(std::string_view simbolo) {
  prepararTema();
  auto nombre = nombreEnElTema(simbolo);
  if (nombre.empty()) return false;
  return QIcon::hasThemeIcon(QString::fromUtf8(nombre.data(), qsizetype(nombre.size())));
}

QIcon iconoDeSimbolo(std::string_view simbolo, bool plantilla) {
  prepararTema();
  QIcon icono;
  auto nombre = nombreEnElTema(simbolo);
  if (!nombre.empty()) {
    const auto n = QString::fromUtf8(nombre.data(), qsizetype(nombre.size()));
    icono = QIcon::fromTheme(n);
  }
  if (icono.isNull()) icono = dibujado(simbolo);
  icono.setIsMask(plantilla);
  return icono;
}

}  // namespace zv::plataforma
