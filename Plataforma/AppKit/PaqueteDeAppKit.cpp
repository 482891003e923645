/*
 * Answers text lookups from a map in memory and resource lookups from real files in a temporary
 * folder of the process. One mutex guards both: the public methods take it, and the helpers expect
 * it to be held. The same default titles fill the map and the property list file, but afterwards
 * the two are independent: fijarTexto leaves the file alone, and fijarRecurso leaves the texts
 * alone. The folder and its default file are made on first use.
 */
#include "Plataforma/AppKit/PaqueteDeAppKit.h"

#include <unistd.h>

#include <array>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Fundacion/ListaDePropiedades.h"

namespace zv::plataforma {
namespace {

constexpr std::string_view tablaDelDictado = "DictationManager";

struct Titulos {
  const char* idioma;
  std::array<const char*, 3> textos;  // "Start Dictation…", "Start Dictation", "Stop Dictation"
};
constexpr std::array<const char*, 3> clavesDelDictado = {"Start Dictation…", "Start Dictation", "Stop Dictation"};
// Each row's texts follow the order of clavesDelDictado, since both builders below pair them by
// index; a reordered row would put a title under the wrong key.
constexpr Titulos titulosPredeterminados[] = {
    {"en", {"Start Dictation…", "Start Dictation", "Stop Dictation"}},
    {"de", {"Diktat starten …", "Diktat starten", "Diktat beenden"}},
    {"es", {"Iniciar dictado…", "Iniciar dictado", "Detener dictado"}},
    {"fr", {"Démarrer la dictée…", "Démarrer la dictée", "Arrêter la dictée"}},
    {"it", {"Avvia dettatura…", "Avvia dettatura", "Interrompi dettatura"}},
    {"ja", {"音声入力を開始…", "音声入力を開始", "音声入力を停止"}},
};

// (language, table, key) -> text.
using Tablas = std::map<std::tuple<std::string, std::string, std::string>, std::string, std::less<>>;

struct Estado {
  std::string idioma = "en";
  Tablas tablas;
};

Tablas tablasPredeterminadas() {
  Tablas t;
  for (const auto& [idioma, textos] : titulosPredeterminados)
    for (std::size_t i = 0; i < clavesDelDictado.size(); ++i)
      t[{idioma, std::string(tablaDelDictado), clavesDelDictado[i]}] = textos[i];
  return t;
}

// Builds a dictionary of languages, each holding its own dictionary from key to title. If encoding
// fails the result is an empty string, which the callers write as an empty file.
std::string loctablePredeterminada() {
  DiccionarioDePropiedades idiomas;
  for (const auto& [idioma, textos] : titulosPredeterminados) {
    DiccionarioDePropiedades d;
    for (std::size_t i = 0; i < clavesDelDictado.size(); ++i)
      d[clavesDelDictado[i]] = ValorDePropiedad{std::string(textos[i])};
    idiomas[idioma] = ValorDePropiedad{std::move(d)};
  }
  auto bytes = escribirListaDePropiedades(ValorDePropiedad{std::move(idiomas)}, FormatoDeLista::binario);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The bundle's resource folder, made for this process and removed at exit.
struct Carpeta {
  std::filesystem::path ruta;
  Carpeta() {
    ruta = Carpetas::temporal() / ("zv-appkit-" + std::to_string(::getpid())) / "AppKit.framework" / "Resources";
    std::error_code e;
    std::filesystem::create_directories(ruta, e);
  }
  ~Carpeta() {
    std::error_code e;
    // `ruta` ends in AppKit.framework/Resources, so two parents up is the folder named after the
    // process id, and the whole tree goes.
    std::filesystem::remove_all(ruta.parent_path().parent_path(), e);
  }
};

std::mutex candado;

Estado& estado() {
  static Estado e{"en", tablasPredeterminadas()};
  return e;
}

// Under the lock.
Carpeta& carpeta() {
  static Carpeta c;
  // The static initialiser writes the default file once, after the folder exists. Later calls do
  // not write it again, so a file that a test removed stays removed until reiniciar.
  static bool escrita = [] {
    escribirAtomicamente(c.ruta / "DictationManager.loctable", loctablePredeterminada());
    return true;
  }();
  (void)escrita;
  return c;
}

std::filesystem::path rutaDe(std::string_view nombre, std::string_view extension) {
  return carpeta().ruta / (std::string(nombre) + "." + std::string(extension));
}

}  // namespace

std::string PaqueteDeAppKit::textoLocalizado(std::string_view clave, std::string_view tabla) {
  std::lock_guard bloqueo(candado);
  const auto& e = estado();
  auto it = e.tablas.find(std::make_tuple(e.idioma, std::string(tabla), std::string(clave)));
  // There is no fallback to English: with the language set to "pt" and no text added for it, the
  // key itself comes back.
  return it == e.tablas.end() ? std::string(clave) : it->second;
}

std::optional<std::filesystem::path> PaqueteDeAppKit::recurso(std::string_view nombre, std::string_view extension) {
  std::lock_guard bloqueo(candado);
  auto ruta = rutaDe(nombre, extension);
  std::error_code e;
  if (!std::filesystem::is_regular_file(ruta, e)) return std::nullopt;
  // The lock covers the check only; a later fijarRecurso or reiniciar can replace or remove the
  // file behind the returned path.
  return ruta;
}

void PaqueteDeAppKit::reiniciar() {
  std::lock_guard bloqueo(candado);
  estado() = Estado{"en", tablasPredeterminadas()};
  std::error_code e;
  // Opening the folder with an error code makes an unreadable one count as empty. Files added by
  // tests go too, and then the default one is written anew.
  for (const auto& entrada : std::filesystem::directory_iterator(carpeta().ruta, e))
    std::filesystem::remove_all(entrada.path(), e);
  escribirAtomicamente(carpeta().ruta / "DictationManager.loctable", loctablePredeterminada());
}

void PaqueteDeAppKit::fijarIdioma(std::string idioma) {
  std::lock_guard bloqueo(candado);
  estado().idioma = std::move(idioma);
}

void PaqueteDeAppKit::fijarTexto(std::string idioma, std::string tabla, std::string clave, std::string texto) {
  std::lock_guard bloqueo(candado);
  estado().tablas[{std::move(idioma), std::move(tabla), std::move(clave)}] = std::move(texto);
}

void PaqueteDeAppKit::fijarRecurso(std::string_view nombre, std::string_view extension,
                                   std::optional<std::string> contenido) {
  std::lock_guard bloqueo(candado);
  auto ruta = rutaDe(nombre, extension);
  // An empty string is still content and leaves an empty file; only an absent value removes it.
  if (contenido) {
    escribirAtomicamente(ruta, *contenido);
  } else {
    std::error_code e;
    std::filesystem::remove(ruta, e);
  }
}

}  // namespace zv::plataforma
