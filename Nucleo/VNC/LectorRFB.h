#pragma once
// The exact-count byte reader of an RFB connection.
//
// The server's bytes arrive in chunks of any size from a receive function;
// reads take exact counts out of what is pending. The unread bytes are kept
// behind a read offset and only moved when more must be received, so a long
// run of small reads costs linear time. Every size given to a read is the
// caller's to bound: a reader never allocates more than it was asked to
// hold. Used by one task at a time; a view it returns stays valid until the
// next call on the same reader.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Nucleo/VNC/FallaVNC.h"
#include "Plataforma/Concurrencia/Asincrono.h"

namespace zv {

// The big-endian 16- and 32-bit values at a byte offset of received bytes.
inline std::uint16_t entero16(std::span<const std::uint8_t> b, std::size_t en) {
  return static_cast<std::uint16_t>(b[en] << 8 | b[en + 1]);
}
inline std::uint32_t entero32(std::span<const std::uint8_t> b, std::size_t en) {
  return std::uint32_t{entero16(b, en)} << 16 | entero16(b, en + 2);
}

class LectorRFB {
 public:
  // The next chunk of the server's bytes. Empty when nothing came this time
  // (it is asked again); throws FallaVNC::red when the transport failed or
  // the server closed the connection.
  using Recepcion = std::function<plataforma::Asincrono<std::vector<std::uint8_t>>()>;

  // The longest text kept from a length-prefixed field; the rest is read and
  // dropped.
  static constexpr std::size_t textoMaximo = 64 * 1024;
  // The most a skip or a streamed payload holds at a time.
  static constexpr std::size_t pasoMaximo = 1024 * 1024;

  explicit LectorRFB(Recepcion recibir) : recibir_(std::move(recibir)) {}
  // The given bytes, then a closed connection: for decoding recorded data.
  static LectorRFB deMemoria(std::vector<std::uint8_t> bytes);

  LectorRFB(LectorRFB&&) = default;
  LectorRFB& operator=(LectorRFB&&) = default;

  // Exactly `n` bytes; `leer(0)` returns at once without receiving.
  plataforma::Asincrono<std::span<const std::uint8_t>> leer(std::size_t n);
  // At least one and at most `maximo` bytes: what is pending, or else the
  // next chunk.
  plataforma::Asincrono<std::span<const std::uint8_t>> leerHasta(std::size_t maximo);
  plataforma::Asincrono<std::uint8_t> leer8();
  plataforma::Asincrono<std::uint16_t> leer16();
  plataforma::Asincrono<std::uint32_t> leer32();
  // A 32-bit big-endian length and that many bytes of UTF-8.
  plataforma::Asincrono<std::string> leerTexto();
  // `longitud` bytes of UTF-8, every ill-formed sequence replaced by
  // U+FFFD. Only the first textoMaximo bytes (cut between two characters)
  // are kept.
  plataforma::Asincrono<std::string> leerTexto(std::uint64_t longitud);
  // Reads `n` bytes and keeps none of them.
  plataforma::Asincrono<void> descartar(std::uint64_t n);

  // Synchronous access to what is already pending, for tight loops.
  std::size_t pendientes() const noexcept { return pendiente_.size() - inicio_; }
  // `n` pending bytes (n <= pendientes()), consumed.
  std::span<const std::uint8_t> tomar(std::size_t n) noexcept {
    std::span<const std::uint8_t> v(pendiente_.data() + inicio_, n);
    inicio_ += n;
    return v;
  }

 private:
  // Receives one more chunk behind what is pending.
  plataforma::Asincrono<void> recibirMas();

  Recepcion recibir_;
  std::vector<std::uint8_t> pendiente_;
  std::size_t inicio_ = 0;  // bytes of pendiente_ already consumed
};

}  // namespace zv
