/*
 * Stores password items as a JSON list in one file, read afresh for each operation and never
 * cached. Lookups read the list and pick the item with the same service and account. Additions,
 * updates and deletions pass a small function to cambiar, which holds a mutex and a lock file
 * while it reads the list, applies the function and writes the whole list back if it answered
 * exito. The mutex also guards the two failures that tests can inject.
 */
#include "Plataforma/Llavero/ElementosDelLlavero.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <expected>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"

namespace zv::plataforma {
namespace {

struct Elemento {
  std::string servicio;
  std::string cuenta;
  std::vector<std::uint8_t> datos;
  Accesibilidad accesibilidad;
};

// Held for the whole of each operation, not just for access to the two variables below. It is not
// recursive, so a function passed to cambiar must not call the public methods that take it.
std::mutex candado;
std::optional<EstadoDelLlavero> falloInyectado;
bool falloDeLecturaInyectado = false;

const char* nombreDeAccesibilidad(Accesibilidad a) {
  return a == Accesibilidad::trasElPrimerDesbloqueo ? "trasElPrimerDesbloqueo" : "cuandoEsteDesbloqueado";
}

std::string aHex(const std::vector<std::uint8_t>& bytes) {
  static const char cifras[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    s += cifras[b >> 4];
    s += cifras[b & 15];
  }
  return s;
}

// The inverse of aHex: "3f" gives 3 * 16 + 15 = 63. An odd length, an uppercase digit or any other
// character makes the whole text invalid, while an empty text is valid and gives no bytes.
std::optional<std::vector<std::uint8_t>> desdeHex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  auto valor = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int alto = valor(s[i]), bajo = valor(s[i + 1]);
    if (alto < 0 || bajo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(alto * 16 + bajo));
  }
  return bytes;
}

enum class Lectura { ausente, contenido, noEsUnArchivo, errorDeEntradaSalida };

// The file's bytes. A file that is not there is no error; any other failure
// to open or read it is one, told apart from a file that was read and from
// a pipe, socket or device in its place, which holds no items.
Lectura leerAlmacen(const std::filesystem::path& ruta, std::string& texto) {
  if (falloDeLecturaInyectado) return Lectura::errorDeEntradaSalida;
  auto leido = leerArchivoEntero(ruta);
  if (!leido && leido.error() == ENOENT) return Lectura::ausente;
  if (!leido && leido.error() == EINVAL) return Lectura::noEsUnArchivo;
  if (!leido) return Lectura::errorDeEntradaSalida;
  texto = std::move(*leido);
  return Lectura::contenido;
}

// The items of a store's text; absent when it does not parse.
std::optional<std::vector<Elemento>> analizarElementos(const std::string& texto) {
  // With the last argument false a syntax error gives a discarded value instead of an exception,
  // and is_object() is false for it.
  auto json = nlohmann::json::parse(texto, nullptr, false);
  if (!json.is_object() || !json.contains("elementos") || !json["elementos"].is_array()) return std::nullopt;
  std::vector<Elemento> elementos;
  for (const auto& j : json["elementos"]) {
    // One malformed entry rejects the whole store. Skipping it would let the next change write the
    // list back without it and lose the item for good.
    if (!j.is_object()) return std::nullopt;
    auto texto = [&](const char* clave) -> const std::string* {
      auto it = j.find(clave);
      return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const auto *servicio = texto("servicio"), *cuenta = texto("cuenta"), *datos = texto("datos"),
               *accesibilidad = texto("accesibilidad");
    if (!servicio || !cuenta || !datos || !accesibilidad) return std::nullopt;
    auto bytes = desdeHex(*datos);
    if (!bytes) return std::nullopt;
    // Any other text reads as cuandoEsteDesbloqueado, and is written back under that name at the
    // next change.
    const auto a = *accesibilidad == "trasElPrimerDesbloqueo" ? Accesibilidad::trasElPrimerDesbloqueo
                                                              : Accesibilidad::cuandoEsteDesbloqueado;
    elementos.push_back({*servicio, *cuenta, std::move(*bytes), a});
  }
  return elementos;
}

// The items in the store: an empty list when there is no file, entradaSalida
// when it cannot be read, decodificacion when it was read and does not parse
// or is no file at all (either is kept aside at the next change).
std::expected<std::vector<Elemento>, EstadoDelLlavero> leerElementos(const std::filesystem::path& ruta) {
  std::string texto;
  switch (leerAlmacen(ruta, texto)) {
    case Lectura::ausente:
      return std::vector<Elemento>{};
    case Lectura::noEsUnArchivo:
      return std::unexpected(EstadoDelLlavero::decodificacion);
    case Lectura::errorDeEntradaSalida:
      return std::unexpected(EstadoDelLlavero::entradaSalida);
    case Lectura::contenido:
      break;
  }
  auto elementos = analizarElementos(texto);
  if (!elementos) return std::unexpected(EstadoDelLlavero::decodificacion);
  return std::move(*elementos);
}

// The data goes as hexadecimal because JSON strings cannot carry arbitrary bytes. The service and
// account are written as they are and must be valid UTF-8, since dump throws otherwise.
std::string escribirElementos(const std::vector<Elemento>& elementos) {
  auto lista = nlohmann::json::array();
  for (const auto& e : elementos) {
    lista.push_back({{"servicio", e.servicio},
                     {"cuenta", e.cuenta},
                     {"datos", aHex(e.datos)},
                     {"accesibilidad", nombreDeAccesibilidad(e.accesibilidad)}});
  }
  return nlohmann::json{{"elementos", std::move(lista)}}.dump(1);
}

bool prepararCarpeta(const std::filesystem::path& carpeta) {
  std::error_code e;
  std::filesystem::create_directories(carpeta, e);
  if (e) return false;
  // The mode is set on every change, so it does not depend on the umask, and a folder that already
  // existed with wider permissions is narrowed too.
  return ::chmod(carpeta.c_str(), 0700) == 0;
}

// Serialises changes between processes for as long as it lives.
class CerrojoDeArchivo {
 public:
  // O_CLOEXEC matters for the lock itself: flock belongs to the open file, so a program started
  // meanwhile that inherited the descriptor would keep the lock held after this object is gone.
  explicit CerrojoDeArchivo(const std::filesystem::path& ruta)
      : fd_(::open(ruta.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600)) {
    // Waits until the other holder lets go. If the wait fails, for instance when a signal
    // interrupts it, the object converts to false and the caller must not go on.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CerrojoDeArchivo() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The store is written back whenever a change answers exito.
using Cambio = std::function<EstadoDelLlavero(std::vector<Elemento>&)>;

// The locks are taken before the read and kept until after the write, so a change made by another
// thread or process in between cannot be overwritten with an older list.
EstadoDelLlavero cambiar(const Cambio& cambio) {
  std::lock_guard bloqueo(candado);
  if (falloInyectado) return *falloInyectado;
  auto ruta = ElementosDelLlavero::archivo();
  if (!ruta) return EstadoDelLlavero::sinLlavero;
  if (!prepararCarpeta(ruta->parent_path())) return EstadoDelLlavero::entradaSalida;
  // The lock is on a file of its own because the store is replaced by renaming: a lock on the
  // store would stay with the old file, and the next process would lock the new one without
  // waiting.
  CerrojoDeArchivo cerrojo(ruta->parent_path() / ".zv-llavero.lock");
  if (!cerrojo) return EstadoDelLlavero::entradaSalida;
  auto elementos = leerElementos(*ruta);
  if (!elementos) {
    // A store that cannot be read may hold every other item: it is left
    // alone and the change fails.
    if (elementos.error() != EstadoDelLlavero::decodificacion) return elementos.error();
    // One that was read and does not parse, or a pipe or device in its
    // place, is kept aside, not overwritten, and a new one is started (as a
    // damaged keychain is reset).
    if (!apartarArchivoDanado(*ruta)) return EstadoDelLlavero::entradaSalida;
    elementos = std::vector<Elemento>{};
  }
  const auto estado = cambio(*elementos);
  // A refused change writes nothing. If a damaged store was just moved aside and the change was a
  // deletion, no new file appears and the next read finds an empty store.
  if (estado != EstadoDelLlavero::exito) return estado;
  return escribirAtomicamente(*ruta, escribirElementos(*elementos), 0600) ? EstadoDelLlavero::exito
                                                                          : EstadoDelLlavero::entradaSalida;
}

// The predicate keeps a reference to the query, so it must be used while the query is alive. Both
// texts must match exactly.
auto coincide(const ConsultaDelLlavero& c) {
  return [&c](const Elemento& e) { return e.servicio == c.servicio && e.cuenta == c.cuenta; };
}

// The one item matching `consulta`. The caller holds `candado`.
std::expected<Elemento, EstadoDelLlavero> buscar(const ConsultaDelLlavero& consulta) {
  // No lock file is needed to read: a change replaces the store whole, so a reader gets either the
  // old list or the new one.
  auto ruta = ElementosDelLlavero::archivo();
  if (!ruta) return std::unexpected(EstadoDelLlavero::sinLlavero);
  auto elementos = leerElementos(*ruta);
  if (!elementos) return std::unexpected(elementos.error());
  auto it = std::find_if(elementos->begin(), elementos->end(), coincide(consulta));
  if (it == elementos->end()) return std::unexpected(EstadoDelLlavero::elementoNoEncontrado);
  return std::move(*it);
}

}  // namespace

// Only builds the path; the folder is created by the first change, not by a lookup.
std::optional<std::filesystem::path> ElementosDelLlavero::archivo() {
  auto biblioteca = Carpetas::biblioteca();
  if (!biblioteca) return std::nullopt;
  return *biblioteca / "Keychains" / "zv-llavero.json";
}

EstadoDelLlavero ElementosDelLlavero::copiarCoincidente(const ConsultaDelLlavero& consulta,
                                                        std::vector<std::uint8_t>& datos) {
  std::lock_guard bloqueo(candado);
  auto elemento = buscar(consulta);
  if (!elemento) return elemento.error();
  // Reached only on success, so on any failure the caller's buffer keeps what it had.
  datos = std::move(elemento->datos);
  return EstadoDelLlavero::exito;
}

std::optional<Accesibilidad> ElementosDelLlavero::accesibilidad(const ConsultaDelLlavero& consulta) {
  std::lock_guard bloqueo(candado);
  auto elemento = buscar(consulta);
  // Every failure ends up as absent, so an unreadable store looks the same here as a missing item.
  if (!elemento) return std::nullopt;
  return elemento->accesibilidad;
}

EstadoDelLlavero ElementosDelLlavero::agregar(const ConsultaDelLlavero& elemento,
                                              const AtributosDelLlavero& atributos) {
  return cambiar([&](std::vector<Elemento>& elementos) {
    // The check and the insertion happen under the same locks, so two processes adding the same
    // item cannot both succeed. An item added without data is stored with empty data.
    if (std::any_of(elementos.begin(), elementos.end(), coincide(elemento))) {
      return EstadoDelLlavero::elementoDuplicado;
    }
    elementos.push_back({elemento.servicio, elemento.cuenta, atributos.datos.value_or(std::vector<std::uint8_t>{}),
                         atributos.accesibilidad.value_or(Accesibilidad::cuandoEsteDesbloqueado)});
    return EstadoDelLlavero::exito;
  });
}

EstadoDelLlavero ElementosDelLlavero::actualizar(const ConsultaDelLlavero& consulta,
                                                 const AtributosDelLlavero& cambios) {
  return cambiar([&](std::vector<Elemento>& elementos) {
    auto it = std::find_if(elementos.begin(), elementos.end(), coincide(consulta));
    if (it == elementos.end()) return EstadoDelLlavero::elementoNoEncontrado;
    // An absent field keeps its stored value, whereas a present but empty one clears the data.
    if (cambios.datos) it->datos = *cambios.datos;
    if (cambios.accesibilidad) it->accesibilidad = *cambios.accesibilidad;
    return EstadoDelLlavero::exito;
  });
}

EstadoDelLlavero ElementosDelLlavero::borrar(const ConsultaDelLlavero& consulta) {
  return cambiar([&](std::vector<Elemento>& elementos) {
    // remove_if returns end() when nothing matched, which is how a missing item is told from a
    // deleted one.
    auto it = std::remove_if(elementos.begin(), elementos.end(), coincide(consulta));
    if (it == elementos.end()) return EstadoDelLlavero::elementoNoEncontrado;
    elementos.erase(it, elementos.end());
    return EstadoDelLlavero::exito;
  });
}

// Affects changes only, which then fail before touching the disk; lookups go on working.
void ElementosDelLlavero::fijarFalloDeEscritura(std::optional<EstadoDelLlavero> fallo) {
  std::lock_guard bloqueo(candado);
  falloInyectado = fallo;
}

// Changes fail as well, with entradaSalida, because cambiar reads the store first. A write failure
// set at the same time takes precedence there.
void ElementosDelLlavero::fijarFalloDeLectura(bool falla) {
  std::lock_guard bloqueo(candado);
  falloDeLecturaInyectado = falla;
}

}  // namespace zv::plataforma
