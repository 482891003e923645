/*
 * Locates the application bundle around the running executable and answers questions from its
 * Info.plist. The constructor reads the list once, and later queries use the stored pairs without
 * touching the file again. The main bundle is created on first use under a mutex; a replaced one
 * is kept alive, because principal hands out plain references. Without a bundle path the folder
 * queries return nothing and the name falls back to that of the process.
 */
#include "Plataforma/Fundacion/Paquete.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Plataforma/Fundacion/Archivos.h"

namespace zv::plataforma {
namespace {

// An executable at /opt/X.app/Contents/MacOS/x yields /opt/X.app. When the executable's path
// cannot be read it is empty, no folder name matches, and the result is absent.
std::optional<std::filesystem::path> paqueteDelEjecutable() {
  auto exe = rutaDelEjecutable();
  auto macos = exe.parent_path();
  auto contents = macos.parent_path();
  auto app = contents.parent_path();
  if (macos.filename() == "MacOS" && contents.filename() == "Contents" && app.extension() == ".app") {
    return app;
  }
  return std::nullopt;
}

std::string desescaparXml(std::string s) {
  // The ampersand must come last: otherwise "&amp;lt;" would first become "&lt;" and then "<",
  // instead of stopping at the literal "&lt;".
  static const std::pair<const char*, const char*> entidades[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (auto [de, a] : entidades) {
    // Advances past the replacement, so an ampersand just produced is not read again as the start
    // of another entity.
    for (std::size_t p = 0; (p = s.find(de, p)) != std::string::npos; p += std::char_traits<char>::length(a)) {
      s.replace(p, std::char_traits<char>::length(de), a);
    }
  }
  return s;
}

// The <key>/<string> pairs of an XML property list; other value types are
// not needed by anything that reads the bundle.
std::map<std::string, std::string> leerInformacion(const std::filesystem::path& plist) {
  // A list that cannot be read counts as empty text and yields an empty map.
  const std::string texto = leerArchivo(plist).value_or("");

  // The text between <etiqueta> and </etiqueta> starting at or after `desde`.
  auto contenido = [&texto](std::string_view etiqueta, std::size_t desde,
                            std::size_t& fin) -> std::optional<std::string> {
    const std::string abre = "<" + std::string(etiqueta) + ">";
    const std::string cierra = "</" + std::string(etiqueta) + ">";
    const auto a = texto.find(abre, desde);
    if (a == std::string::npos) return std::nullopt;
    const auto b = texto.find(cierra, a + abre.size());
    if (b == std::string::npos) return std::nullopt;
    // Set only on success, to the position just after the closing tag, where the caller resumes.
    fin = b + cierra.size();
    return texto.substr(a + abre.size(), b - a - abre.size());
  };

  std::map<std::string, std::string> r;
  std::size_t pos = 0;
  for (;;) {
    std::size_t finClave = 0;
    auto clave = contenido("key", pos, finClave);
    if (!clave) break;
    // Moved past the key before the value is examined, so the `continue` below skips a value of
    // another type and still makes progress to the next key.
    pos = finClave;
    // The value is the next element; only a <string> one is kept.
    const auto siguiente = texto.find('<', finClave);
    if (siguiente == std::string::npos) break;
    if (texto.compare(siguiente, 8, "<string>") != 0) continue;
    std::size_t finValor = 0;
    auto valor = contenido("string", siguiente, finValor);
    if (!valor) break;
    // emplace keeps the first value when a key repeats. Keys inside nested dictionaries are found
    // too and land in this same flat map.
    r.emplace(desescaparXml(*clave), desescaparXml(*valor));
    pos = finValor;
  }
  return r;
}

std::mutex candadoPrincipal;
// A static inside a function is built on first use, so it does not depend on the initialization
// order of other files.
std::shared_ptr<const Paquete>& principalActual() {
  static std::shared_ptr<const Paquete> p;
  return p;
}

}  // namespace

Paquete::Paquete(std::optional<std::filesystem::path> ruta) : ruta_(std::move(ruta)) {
  if (ruta_) informacion_ = leerInformacion(*ruta_ / "Contents" / "Info.plist");
}

const Paquete& Paquete::principal() {
  std::lock_guard bloqueo(candadoPrincipal);
  auto& p = principalActual();
  // Even outside a bundle an object is created, one without a path, so the detection runs only
  // once.
  if (!p) p = std::make_shared<const Paquete>(paqueteDelEjecutable());
  // Bundles are only replaced by tests, between uses; the old one stays
  // alive until then.
  return *p;
}

void Paquete::fijarPrincipal(std::optional<std::filesystem::path> ruta) {
  // Built before the lock is taken, so reading the list does not hold up callers of principal.
  auto nuevo = std::make_shared<const Paquete>(std::move(ruta));
  std::lock_guard bloqueo(candadoPrincipal);
  static std::vector<std::shared_ptr<const Paquete>> anteriores;  // references handed out stay valid
  if (principalActual()) anteriores.push_back(principalActual());
  principalActual() = std::move(nuevo);
}

// The path is only composed; whether the folder exists is not checked.
std::optional<std::filesystem::path> Paquete::carpetaDeRecursos() const {
  if (!ruta_) return std::nullopt;
  return *ruta_ / "Contents" / "Resources";
}

std::optional<std::filesystem::path> Paquete::carpetaDeEjecutables() const {
  if (!ruta_) return std::nullopt;
  return *ruta_ / "Contents" / "MacOS";
}

std::optional<std::filesystem::path> Paquete::rutaDeEjecutableAuxiliar(const std::string& nombre) const {
  auto carpeta = carpetaDeEjecutables();
  // Refuses names that would lead out of the executables folder or name the folder itself, such as
  // "../x" or ".".
  if (!carpeta || nombre.empty() || nombre == "." || nombre == ".." || nombre.find('/') != std::string::npos) {
    return std::nullopt;
  }
  auto ruta = *carpeta / nombre;
  std::error_code e;
  // With an error code the check returns false instead of throwing when the path cannot be
  // examined. A symbolic link to a regular file passes.
  if (!std::filesystem::is_regular_file(ruta, e)) return std::nullopt;
  return ruta;
}

std::optional<std::string> Paquete::informacion(const std::string& clave) const {
  auto it = informacion_.find(clave);
  if (it == informacion_.end()) return std::nullopt;
  return it->second;
}

std::string Paquete::nombre() const { return informacion("CFBundleName").value_or(nombreDelProceso()); }

std::filesystem::path rutaDelEjecutable() {
  std::error_code e;
  // Linux keeps this link to the running program; a failure gives an empty path, which
  // nombreDelProceso turns into a fixed name.
  auto r = std::filesystem::read_symlink("/proc/self/exe", e);
  return e ? std::filesystem::path() : r;
}

std::string nombreDelProceso() {
  auto r = rutaDelEjecutable().filename().string();
  return r.empty() ? std::string("proceso") : r;
}

int idDelProceso() { return static_cast<int>(::getpid()); }

}  // namespace zv::plataforma
