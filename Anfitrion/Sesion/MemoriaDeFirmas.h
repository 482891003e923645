#pragma once
// The host's memory of the handshake records it has taken, shared by every
// server it builds, so that a record captured on the network is refused
// however often the server restarts (a rename, a port or code change) or the
// host itself does. Within the process one FirmasVistas outlives the
// servers. For the next run, each record taken is appended to a small file
// beside the preferences before it is answered, so a crash of the host
// loses none; the next start reads back those that could still pass and
// rewrites the file with them alone, as it does whenever the file has grown
// to hold twice the set's capacity.
//
// When the file cannot be read back (damaged: it is moved aside) or cannot
// be written, the host cannot tell a record an earlier run took from a new
// one: records stamped at or before this start are then refused, and the
// log says so once. A viewer whose clock runs behind the Mac's is refused
// for that difference after such a start; with a usable file nobody is.
// An append that fails (a full disk) leaves nothing of itself in the file;
// the records taken meanwhile go in first with the next one that works.
//
// Thread-safe; any thread. A record taken costs one 40-byte append, made
// under the lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Anfitrion/Sesion/FirmasVistas.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Fundacion/ArchivoParaAnexar.h"

namespace zv {

class MemoriaDeFirmas {
 public:
  // The file's first bytes; then one entry per record: its time stamp as a
  // big-endian signed 64-bit number, then its 32-byte signature.
  static constexpr std::string_view cabecera = "zvfirma1";
  static constexpr std::size_t tamanoDeEntrada = 8 + 32;

  // Kept in `archivo` across runs; `inicio` is this start. Without a file
  // (no folder for the preferences), as a file that cannot be written.
  static std::shared_ptr<MemoriaDeFirmas> abrir(std::optional<std::filesystem::path> archivo,
                                                std::size_t capacidad, plataforma::Fecha inicio);
  // For this process alone (a server built without the host's memory).
  static std::shared_ptr<MemoriaDeFirmas> soloEnMemoria(std::size_t capacidad);

  // FirmasVistas::primeraVez, with `ahora` the reading of the clock that the
  // record's time check used; a record taken is on file when this returns.
  bool primeraVez(std::int64_t hora, std::span<const std::uint8_t> firma, std::int64_t ahora);
  std::size_t cuantas() const;

  MemoriaDeFirmas(const MemoriaDeFirmas&) = delete;
  MemoriaDeFirmas& operator=(const MemoriaDeFirmas&) = delete;

 private:
  MemoriaDeFirmas(std::optional<std::filesystem::path> archivo, std::size_t capacidad);
  // Under the lock, all of them.
  void leerLasAnteriores(std::int64_t inicio);
  bool reescribir();
  void anotar(std::int64_t hora, std::span<const std::uint8_t> firma, std::int64_t ahora);
  void noSeGuarda(const std::string& motivo, std::int64_t inicio);

  const std::size_t capacidad_;
  mutable std::mutex candado_;
  FirmasVistas vistas_;
  std::optional<plataforma::ArchivoParaAnexar> archivo_;
  // Entries in the file, live or not, since it was last rewritten.
  std::size_t enElArchivo_ = 0;
  // Set when earlier runs' records cannot be known: none stamped at or
  // before this second is taken.
  std::optional<std::int64_t> noAntesDe_;
  // Records taken since appends began to fail, for the next append that
  // works.
  struct Entrada {
    std::int64_t hora;
    std::array<std::uint8_t, 32> firma;
  };
  std::vector<Entrada> sinAnotar_;
  // An append failed and nothing has been written since: said once.
  bool sinEscribir_ = false;
};

}  // namespace zv
