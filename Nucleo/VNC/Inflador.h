#pragma once
// One zlib inflate stream whose state runs on from one call to the next, as
// ZRLE and Tight keep theirs across rectangles; the extended clipboard makes
// one per message. Used by one task at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct z_stream_s;

namespace zv {

class Inflador {
 public:
  // What to do with bytes that follow the end of the zlib stream.
  enum class Resto { falla, seIgnora };

  // Throws FallaVNC::protocolo("zlib no arrancó") when zlib cannot start.
  Inflador();
  ~Inflador();
  Inflador(const Inflador&) = delete;
  Inflador& operator=(const Inflador&) = delete;

  // Everything `entrada` inflates to through this stream. Throws
  // FallaVNC::protocolo with "zlib: " and zlib's code on bad data, and as
  // soon as the output would pass `limite`, so a small payload can never
  // make it hold more than that. It stops at the end of the stream; bytes
  // after the end fail unless `resto` says they are ignored.
  std::vector<std::uint8_t> inflar(std::span<const std::uint8_t> entrada, std::size_t limite,
                                   Resto resto = Resto::falla);
  // As inflar(), but output that would pass `limite` gives nothing instead
  // of a failure, for callers that drop an oversized payload and go on.
  std::optional<std::vector<std::uint8_t>> inflarHasta(std::span<const std::uint8_t> entrada, std::size_t limite,
                                                       Resto resto = Resto::falla);

  // One step: inflates from the front of `entrada` into `salida` as far as
  // either allows; `entrada` is advanced past what was consumed. Returns the
  // bytes written; zero together with an unchanged `entrada` means no
  // progress is possible (the input is used up, or the stream has ended).
  // Input after the end of the stream throws as in inflar() with
  // Resto::falla.
  std::size_t inflarEn(std::span<const std::uint8_t>& entrada, std::span<std::uint8_t> salida);

  // The stream has reached its end; nothing more comes out of it.
  bool terminado() const noexcept { return terminado_; }

 private:
  std::unique_ptr<z_stream_s> flujo_;
  bool terminado_ = false;
};

}  // namespace zv
