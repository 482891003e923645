// zv-vesk-vigia: reopens the host application when the host's process ends
// while the Mac's monitors are switched off or mirrored, so that its start-up
// can bring them back.
//
//   zv-vesk-vigia <host's process id> <path of the host's .app bundle>
//
// Exit status 64 for any other command line; 0 after SIGTERM (the host
// stopping it, nothing is opened) or after the host was reopened. It reads
// no files or settings and writes nothing. One thread: the two sources wake
// the main executor, whose handlers never run side by side.

#include <signal.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Procesos/FinDeProceso.h"
#include "Plataforma/Procesos/Herramientas.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "Plataforma/Procesos/Senales.h"

namespace {

namespace pl = zv::plataforma;

constexpr int usoIncorrecto = 64;  // EX_USAGE

// A decimal 32-bit integer: an optional sign, then digits and nothing else.
std::optional<std::int32_t> leerEntero(std::string_view texto) {
  bool negativo = false;
  if (!texto.empty() && (texto.front() == '+' || texto.front() == '-')) {
    negativo = texto.front() == '-';
    texto.remove_prefix(1);
  }
  if (texto.empty() || texto.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t magnitud = 0;
  auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), magnitud);
  if (error != std::errc() || fin != texto.data() + texto.size()) return std::nullopt;
  const std::uint64_t limite = negativo ? 2147483648ULL : 2147483647ULL;
  if (magnitud > limite) return std::nullopt;
  const auto valor = static_cast<std::int64_t>(magnitud);
  return static_cast<std::int32_t>(negativo ? -valor : valor);
}

// Runs the opener on the bundle and waits for it; whether it could start or
// how it ended changes nothing.
void reabrirAnfitrion(const std::string& paquete) {
  pl::ProcesoHijo open(pl::rutaDeHerramienta("open"), {paquete});
  if (open.lanzar()) open.esperar();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usoIncorrecto;
  const auto pid = leerEntero(argv[1]);
  // 0 and below name a process group or every process: never the host, and
  // nothing whose end could be watched.
  if (!pid || *pid <= 0) return usoIncorrecto;
  const std::string paquete = argv[2];

  // SIGTERM is blocked before anything else, and read from a signalfd.
  pl::FuenteDeSenales terminacion({SIGTERM}, pl::hiloPrincipal(), [](int) { pl::detenerHiloPrincipal(); });
  pl::FuenteDeFinDeProceso finDelAnfitrion(*pid, pl::hiloPrincipal(), [&paquete] {
    reabrirAnfitrion(paquete);
    pl::detenerHiloPrincipal();
  });
  if (!pl::procesoExiste(*pid)) {
    reabrirAnfitrion(paquete);
    return 0;
  }
  pl::correrHiloPrincipal();
  return 0;
}
