#pragma once
// What a capture of one display shows: the display's picture scaled to the
// frame, with the on-screen windows over it, back to front, less the
// excluded ones.
//
// A stream hands over its buffers in turn; each one is brought up to date
// only where it is behind, that is by the areas changed since it was last
// drawn here, so that a small change costs little on a large frame. A
// whole frame costs one pass straight into the buffer: a scaling, or at
// the display's own size a copy (BGRA) or a conversion ('l10r'); a scaled
// 'l10r' frame is scaled into a BGRA picture kept here and converted from
// it, one pass more.
//
// One instance per stream, used from one queue.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Video/BuferDePixeles.h"

namespace zv::plataforma {

class ComposicionDePantalla {
 public:
  // `cambios`: the areas of the frame (its pixels, whole, inside it) that
  // changed since the previous call, or absent for all of it. False when
  // the frame's format is neither BGRA nor 'l10r'.
  bool componer(const ContenidoDePantallas::Lectura& lectura, const std::vector<VentanaEnPantalla>& ventanas,
                const std::vector<IdDeVentana>& excluidas, const std::optional<std::vector<Rectangulo>>& cambios,
                const std::shared_ptr<BuferDePixeles>& destino);

 private:
  using Zonas = std::optional<std::vector<Rectangulo>>;  // absent: all
  Zonas atrasoDe(const std::shared_ptr<BuferDePixeles>& b) const;
  void anotar(const std::shared_ptr<BuferDePixeles>& b);

  struct Clave {
    std::int32_t ancho = 0, alto = 0;
    std::uint32_t formato = 0;
    bool operator==(const Clave&) const = default;
  } clave_;
  std::uint64_t cuadro_ = 0;
  std::deque<std::pair<std::uint64_t, Zonas>> historial_;
  std::vector<std::pair<std::weak_ptr<BuferDePixeles>, std::uint64_t>> dibujados_;
  std::shared_ptr<BuferDePixeles> lienzo_;  // BGRA, for 'l10r' frames
};

}  // namespace zv::plataforma
