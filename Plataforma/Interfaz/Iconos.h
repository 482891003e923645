#pragma once
// The system's symbol images by their names ("gearshape", "display", …),
// taken from the freedesktop icon theme (Adwaita) and drawn by hand where
// the theme has none, so a symbol never shows as an empty box. Main thread
// (Qt's GUI thread).

#include <QIcon>
#include <string_view>

namespace zv::plataforma {

// The icon of a symbol; never null. `plantilla` marks it as a mask that
// follows the surface's colours (a template image).
QIcon iconoDeSimbolo(std::string_view simbolo, bool plantilla = false);
// The freedesktop name a symbol maps to, or empty for one without.
std::string_view nombreEnElTema(std::string_view simbolo);
// Whether the theme had it (false: the drawn fallback is used).
bool simboloDelTema(std::string_view simbolo);

}  // namespace zv::plataforma
