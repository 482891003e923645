#pragma once
// The system's symbol images by their names ("gearshape", "display", …):
// one monochrome set, the freedesktop theme's symbolic icons (Adwaita) and
// two drawn here where it has none. A symbol is drawn in one colour, as a
// template image is: the painter's pen when painted beside a text (so it
// follows a label's colour), the palette's text colour as a pixmap, white
// on a selection. Main thread (Qt's GUI thread).

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string_view>

namespace zv::plataforma {

// The icon of a symbol; never null. `plantilla` marks it as a mask for a
// surface whose colours are unknown (the tray): dark on a light rim.
QIcon iconoDeSimbolo(std::string_view simbolo, bool plantilla = false);
// The symbol at `lado` points in one colour (a label in green, ...).
QPixmap pixmapDeSimbolo(std::string_view simbolo, int lado, const QColor& color);
// The freedesktop name a symbol is drawn from, or empty for one drawn here.
std::string_view nombreEnElTema(std::string_view simbolo);
// Whether the symbol has its own shape (false: a placeholder glyph).
bool simboloDelTema(std::string_view simbolo);

}  // namespace zv::plataforma
