/*
 * Gives tests copies of what aplicar() gathered from delivered key-downs and pastes. Both stores
 * are read and cleared under the event lock, so a reader never meets a half-made append.
 */
#include "Plataforma/Eventos/TextoDeLaAppAlFrente.h"

#include <unicode/unistr.h>

#include "Plataforma/Eventos/MaquinaDeEventos.h"

namespace zv::plataforma {

std::string TextoDeLaAppAlFrente::texto() {
  std::u16string copia;
  {
    auto& e = detalle::estadoDeEventos();
    std::lock_guard bloqueo(e.candado);
    // Only the copy needs the lock; the conversion to UTF-8 runs after its release.
    copia = e.textoDeLaApp;
  }
  std::string utf8;
  icu::UnicodeString(copia.data(), static_cast<int32_t>(copia.size())).toUTF8String(utf8);
  return utf8;
}

std::vector<std::filesystem::path> TextoDeLaAppAlFrente::archivosPegados() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  return e.archivosPegados;
}

void TextoDeLaAppAlFrente::vaciar() {
  auto& e = detalle::estadoDeEventos();
  std::lock_guard bloqueo(e.candado);
  e.textoDeLaApp.clear();
  e.archivosPegados.clear();
}

}  // namespace zv::plataforma
