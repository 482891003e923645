#pragma once
// The inflated bytes of one compressed payload of a known length (a ZRLE or
// Tight rectangle), produced as the decoder asks for them. The compressed
// bytes are read from the connection in steps and inflated through the
// connection's persistent stream into a window that holds only what the
// decoder has not used yet, so memory stays bounded however large the
// rectangle claims to be. Used by the connection's task only, while it
// decodes that one rectangle.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Nucleo/VNC/Inflador.h"
#include "Nucleo/VNC/LectorRFB.h"
#include "Plataforma/Concurrencia/Asincrono.h"

namespace zv {

class LectorInflado {
 public:
  // `comprimidos` bytes follow in `lector`. More than `limite` inflated
  // bytes fail with FallaVNC::protocolo: the caller sets it to the most its
  // rectangle can legitimately need. `ventana` is the caller's buffer, kept
  // from one rectangle to the next so that it is not made anew each time.
  LectorInflado(LectorRFB& lector, Inflador& inflador, std::vector<std::uint8_t>& ventana, std::uint64_t comprimidos,
                std::uint64_t limite);

  // At least `minimo` inflated bytes from the current position, or all that
  // is left when the payload ends first. Valid until the next call.
  plataforma::Asincrono<std::span<const std::uint8_t>> pedir(std::size_t minimo);
  // Marks `n` of the bytes last given as used.
  void consumir(std::size_t n) noexcept { inicio_ += n; }
  // Whether the payload can still give more than is in the window.
  bool quedaMas() const noexcept { return !agotado_; }

  // Reads and inflates the rest of the payload, dropping what comes out,
  // so that the stream is in step for the next rectangle.
  plataforma::Asincrono<void> terminar();

 private:
  // Inflates more into the free end of the window; false when the payload
  // can give no more.
  plataforma::Asincrono<bool> llenar(std::size_t minimo);

  LectorRFB& lector_;
  Inflador& inflador_;
  std::uint64_t porLeer_;  // compressed bytes not yet taken from the reader
  std::uint64_t limite_;
  std::uint64_t producidos_ = 0;
  std::span<const std::uint8_t> entrada_;  // taken from the reader, not yet inflated
  std::vector<std::uint8_t>& ventana_;
  std::size_t inicio_ = 0;  // first unused byte of the window
  std::size_t fin_ = 0;     // end of the inflated bytes in the window
  bool agotado_ = false;
};

}  // namespace zv
