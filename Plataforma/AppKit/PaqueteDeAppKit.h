#pragma once
// The AppKit framework's own bundle (Bundle(for: NSApplication.self)): its
// string tables in the current language and its resource files, among them
// the dictation menu's "DictationManager.loctable" property list. Thread-safe.
//
// Simulated: string tables by language, a current-language switch ("en" on
// the default machine), and resource files in a folder of the process that
// tests can replace, remove or fill with anything. The default tables and
// the default "DictationManager.loctable" (a binary property list) hold the
// dictation menu titles in English, German, Spanish, French, Italian and
// Japanese.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::plataforma {

class PaqueteDeAppKit {
 public:
  // localizedStringForKey:value:nil table:: the text of `clave` in table
  // `tabla` for the current language, or the key itself.
  static std::string textoLocalizado(std::string_view clave, std::string_view tabla);
  // url(forResource:withExtension:): absent when the bundle has no such file.
  static std::optional<std::filesystem::path> recurso(std::string_view nombre, std::string_view extension);

  // --- The simulated machine -------------------------------------------
  // Default tables and resources, current language "en".
  static void reiniciar();
  static void fijarIdioma(std::string idioma);
  static void fijarTexto(std::string idioma, std::string tabla, std::string clave, std::string texto);
  // Replaces a resource file's bytes; absent removes the file.
  static void fijarRecurso(std::string_view nombre, std::string_view extension, std::optional<std::string> contenido);
};

}  // namespace zv::plataforma
