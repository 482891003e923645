#pragma once
// NSPasteboard.generalPasteboard over a simulated Mac: its items (texts and
// URLs, each item one object), its change count, and the reads the host
// makes. Thread-safe.
//
// Every clearContents starts a new change; writing adds items to it. Tests
// reset it and copy as an application would (clear, then write).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zv::plataforma {

// An NSURL of a file.
struct URLDeArchivo {
  std::filesystem::path ruta;
  bool operator==(const URLDeArchivo&) const = default;
};
// An NSURL of anything else ("https://…"), as its text.
struct OtraURL {
  std::string texto;
  bool operator==(const OtraURL&) const = default;
};
// One object written to the pasteboard: an NSString or an NSURL.
using ObjetoDelPortapapeles = std::variant<std::string, URLDeArchivo, OtraURL>;

class Portapapeles {
 public:
  // changeCount.
  static std::int64_t cuentaDeCambios();
  // clearContents: no items, a new change; returns the new count.
  static std::int64_t vaciar();
  // writeObjects: one item for each object, after those already there.
  static bool escribirObjetos(const std::vector<ObjetoDelPortapapeles>& objetos);
  // readObjectsForClasses:@[NSURL] options:@{FileURLsOnly: YES}: the items'
  // file URLs in item order; absent when no item holds one.
  static std::optional<std::vector<std::filesystem::path>> leerURLsDeArchivo();
  // stringForType:NSPasteboardTypeString: the first item's text (a URL
  // gives its own text, a file URL its "file://" form); absent without
  // items.
  static std::optional<std::string> texto();

  // --- The simulated machine -------------------------------------------
  // Empty, change count 0.
  static void reiniciar();
  // An application's Copy: a new change holding these objects.
  static void copiar(const std::vector<ObjetoDelPortapapeles>& objetos);
  static void copiarTexto(const std::string& texto) { copiar({texto}); }
  static void copiarArchivos(const std::vector<std::filesystem::path>& rutas);
  static std::vector<ObjetoDelPortapapeles> contenido();
};

}  // namespace zv::plataforma
