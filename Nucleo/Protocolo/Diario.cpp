#include "Nucleo/Protocolo/Diario.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Fundacion/ArchivoParaAnexar.h"
#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Fundacion/Paquete.h"

namespace zv {
namespace {

constexpr std::uintmax_t limiteDelArchivo = 2 * 1024 * 1024;
// Lines the file could not take are held for it up to this many bytes, and
// tried again this often. The first lines of a spell are kept, and error
// lines before others: the one that says why the file cannot be written (no
// descriptor left, say) is an error, and what else fails meanwhile (a
// library's sockets) may log hundreds of kilobytes before it or after it.
constexpr std::size_t limiteRetenido = 64 * 1024;
constexpr std::chrono::seconds esperaDelReintento{1};

// Never destroyed, like the shared log: a thread may still log while the
// process exits.
plataforma::ColaSerial& colaDeEscritura() {
  static auto* cola = new plataforma::ColaSerial("dev.quillomar.veltan.registro");
  return *cola;
}

std::optional<std::filesystem::path> calcularArchivo() {
  auto biblioteca = plataforma::Carpetas::biblioteca();
  if (!biblioteca) return std::nullopt;
  auto carpeta = *biblioteca / "Logs" / "ZV Veltan";
  std::error_code e;
  std::filesystem::create_directories(carpeta, e);  // a failure shows later as lost lines
  return carpeta / (plataforma::Paquete::principal().nombre() + ".log");
}

struct Ubicacion {
  std::once_flag una;
  std::mutex candado;
  std::optional<std::filesystem::path> archivo;
};

Ubicacion& ubicacion() {
  static auto* u = new Ubicacion;  // never destroyed, as the writer queue
  return *u;
}

// The log file stays open on the writer queue: a process that has run out
// of descriptors (the very spell whose cause is worth logging) can still
// write to it. Never destroyed, as the writer queue.
plataforma::ArchivoParaAnexar& abierto(const std::filesystem::path& archivo) {
  static auto* a = new std::optional<plataforma::ArchivoParaAnexar>;
  if (!*a || (*a)->ruta() != archivo) a->emplace(archivo);
  return **a;
}

// Why the file last refused a line. Writer queue only.
std::error_code& ultimoFallo() {
  static auto* e = new std::error_code;  // never destroyed, as the writer queue
  return *e;
}

// Appends with the 2 MiB rule; false when the file did not take every byte.
bool escribir(const std::string& linea, const std::filesystem::path& archivo) {
  std::error_code e;
  const auto tamano = std::filesystem::file_size(archivo, e);
  if (!e && tamano > limiteDelArchivo) std::filesystem::remove(archivo, e);
  auto escrito = abierto(archivo).anexar(linea);
  if (!escrito) ultimoFallo() = escrito.error();
  return escrito.has_value();
}

// Lines the file could not take when they came, oldest first. Writer queue
// only.
struct Retenida {
  std::string linea;
  bool error;
};
struct Retenidas {
  std::filesystem::path archivo;
  std::deque<Retenida> lineas;
  std::size_t bytes = 0;
  // Lines that came after the held ones filled their room.
  std::uint64_t descartadas = 0;
  // The retry's timer; a timer that went off after it was let go finds
  // another generation and does nothing.
  std::optional<plataforma::IdTemporizador> reintento;
  std::uint64_t generacion = 0;

  // Lines for a file no longer in use are not written there.
  void soloPara(const std::filesystem::path& nuevo) {
    if (nuevo == archivo) return;
    lineas.clear();
    bytes = 0;
    descartadas = 0;
    archivo = nuevo;
  }
};

Retenidas& retenidas() {
  static auto* r = new Retenidas;  // never destroyed, as the writer queue
  return *r;
}

// Writes the held lines in order while the file takes them, then a line
// that says how many were dropped after them; true when none is left.
bool escribirRetenidas() {
  auto& r = retenidas();
  while (!r.lineas.empty()) {
    if (!escribir(r.lineas.front().linea, r.archivo)) return false;
    r.bytes -= r.lineas.front().linea.size();
    r.lineas.pop_front();
  }
  if (r.descartadas > 0) {
    const auto aviso = Diario::formatearMomento(plataforma::Reloj::fecha()) + " ERROR Diario: " +
                       std::to_string(r.descartadas) +
                       " líneas más no llegaron al archivo mientras no se podía escribir\n";
    if (!escribir(aviso, r.archivo)) return false;
    r.descartadas = 0;
  }
  // Nothing left to try again: no timer stays behind.
  if (r.reintento) {
    plataforma::Reloj::cancelar(*r.reintento);
    r.reintento.reset();
    ++r.generacion;
  }
  return true;
}

void programarReintento() {
  auto& r = retenidas();
  if (r.reintento) return;
  const auto esta = ++r.generacion;
  r.reintento = colaDeEscritura().despuesDe(esperaDelReintento, [esta] {
    auto& r = retenidas();
    if (r.generacion != esta || !r.reintento) return;
    r.reintento.reset();
    if (!escribirRetenidas()) programarReintento();
  });
}

void retener(const std::string& linea, bool error) {
  auto& r = retenidas();
  // Once one is dropped the room is full for the others, so what is held
  // is the beginning of the spell and the file shows no gap in it.
  const auto cabe = [&] {
    return r.lineas.empty() || ((error || r.descartadas == 0) && r.bytes + linea.size() <= limiteRetenido);
  };
  // An error makes room by dropping the latest other lines.
  while (error && !cabe()) {
    const auto otra = std::find_if(r.lineas.rbegin(), r.lineas.rend(), [](const Retenida& l) { return !l.error; });
    if (otra == r.lineas.rend()) break;
    r.bytes -= otra->linea.size();
    r.lineas.erase(std::next(otra).base());
    ++r.descartadas;
  }
  if (cabe()) {
    r.lineas.push_back({linea, error});
    r.bytes += linea.size();
  } else {
    ++r.descartadas;
  }
  programarReintento();
}

bool esSaltoDeLinea(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Trims line-break characters from both ends of valid UTF-8.
std::string recortarSaltos(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  int32_t inicio = 0, fin = u.length();
  while (inicio < fin && esSaltoDeLinea(u.char32At(inicio))) inicio = u.moveIndex32(inicio, 1);
  while (fin > inicio) {
    int32_t previo = u.moveIndex32(fin, -1);
    if (!esSaltoDeLinea(u.char32At(previo))) break;
    fin = previo;
  }
  std::string r;
  u.tempSubStringBetween(inicio, fin).toUTF8String(r);
  return r;
}

}  // namespace

Diario::Diario(std::string categoria) : sistema_("dev.quillomar.veltan", std::move(categoria)) {}

std::optional<std::filesystem::path> Diario::archivo() {
  auto& u = ubicacion();
  std::call_once(u.una, [&u] {
    std::lock_guard bloqueo(u.candado);
    u.archivo = calcularArchivo();
    // Opened now, while the process is young: it may run out of
    // descriptors before its first line.
    if (u.archivo) colaDeEscritura().async([archivo = *u.archivo] { (void)abierto(archivo).abrir(); });
  });
  // A copy, read under the lock: recalcularArchivo may replace it meanwhile.
  std::lock_guard bloqueo(u.candado);
  return u.archivo;
}

void Diario::recalcularArchivo() {
  esperarEscrituras();
  auto& u = ubicacion();
  std::call_once(u.una, [] {});
  std::lock_guard bloqueo(u.candado);
  u.archivo = calcularArchivo();
}

std::string Diario::formatearMomento(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto s = floor<seconds>(ms);
  const std::time_t segundos = system_clock::to_time_t(s);
  std::tm tm{};
  gmtime_r(&segundos, &tm);
  char texto[64];
  std::snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((ms - s).count()));
  return texto;
}

void Diario::registrar(std::string_view texto, bool error) const {
  const auto nivel = error ? plataforma::NivelDeRegistro::error : plataforma::NivelDeRegistro::info;
  if (sistema_.habilitado(nivel)) sistema_.registrar(nivel, texto);

  const auto& destino = archivo();
  if (!destino) return;

  std::string linea = formatearMomento(plataforma::Reloj::fecha());
  linea.reserve(linea.size() + texto.size() + 8);
  linea += ' ';
  if (error) linea += "ERROR ";
  linea += texto;
  linea += '\n';

  colaDeEscritura().async(
      [linea = std::move(linea), destino = *destino, error] { anexarAlArchivo(linea, destino, error); });
}

void Diario::anexarAlArchivo(const std::string& linea, const std::filesystem::path& archivo, bool error) {
  // Lines held back go first, so that the file keeps the order of the calls.
  retenidas().soloPara(archivo);
  if (escribirRetenidas() && escribir(linea, archivo)) return;
  // Once per spell, why the file takes no lines (a pipe or a device in its
  // place is never written to).
  if (retenidas().lineas.empty() && retenidas().descartadas == 0) {
    const auto aviso = formatearMomento(plataforma::Reloj::fecha()) + " ERROR Diario: " + archivo.string() +
                       " no toma líneas (" + plataforma::textoDeErrorDeArchivo(ultimoFallo().value()) +
                       "); van a la salida de errores hasta que las tome\n";
    std::fwrite(aviso.data(), 1, aviso.size(), stderr);
  }
  // A line the file cannot take (no descriptor left, a full disk) is often
  // the one that says why: it goes to standard error now, and to the file
  // once the file takes lines again.
  std::fwrite(linea.data(), 1, linea.size(), stderr);
  std::fflush(stderr);
  retener(linea, error);
}

void Diario::esperarEscrituras() {
  colaDeEscritura().sync([] { escribirRetenidas(); });
}

std::optional<std::string> Diario::ultimas(std::int64_t n) {
  const auto destino = archivo();
  if (!destino) return std::nullopt;
  auto contenido = colaDeEscritura().sync([&] { return plataforma::leerArchivo(*destino); });
  if (!contenido || contenido->empty()) return std::nullopt;

  const std::string texto = utf8Saneado(*contenido);

  std::vector<std::string_view> piezas;
  std::size_t inicio = 0;
  for (;;) {
    auto lf = texto.find('\n', inicio);
    if (lf == std::string::npos) {
      piezas.emplace_back(texto.data() + inicio, texto.size() - inicio);
      break;
    }
    piezas.emplace_back(texto.data() + inicio, lf - inicio);
    inicio = lf + 1;
  }

  // n + 1 pieces, computed without overflowing for a huge n.
  const std::uint64_t quedarse =
      n < 0 ? 1 : (static_cast<std::uint64_t>(n) >= piezas.size() ? piezas.size() : static_cast<std::uint64_t>(n) + 1);
  std::string unido;
  for (std::size_t i = piezas.size() - quedarse; i < piezas.size(); ++i) {
    if (i != piezas.size() - quedarse) unido += '\n';
    unido += piezas[i];
  }
  return recortarSaltos(unido);
}

Diario& RegistroNucleo::diario() {
  static Diario* d = new Diario("nucleo");  // used until the very end of the process
  return *d;
}

}  // namespace zv
