#pragma once
// What each simulated display shows: a BGRA picture at its current mode's
// pixel size, a desktop until something is drawn. Tests draw into it; the
// screen-capture stand-in reads it and is told which areas changed.
// Thread-safe. The picture is made at the first read or drawing and made
// anew (a fresh desktop) when the display changes mode.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Pantallas/TiposDePantallas.h"
#include "Plataforma/Video/BuferDePixeles.h"

namespace zv::plataforma {

// One change to a display's picture: an area in the picture's pixels (all
// of it when absent), or the display leaving (removed or offline).
struct CambioDeContenido {
  IdDePantalla pantalla = ningunaPantalla;
  std::optional<Rectangulo> zona;
  bool desaparecio = false;
};

namespace detalle {
struct ImagenDePantalla;
}

class ContenidoDePantallas {
 public:
  // The picture held for reading, with the display's geometry at that
  // moment. Drawing waits while a reading lives; keep it short.
  class Lectura {
   public:
    const BuferDePixeles& pixeles() const noexcept { return *pixeles_; }
    // Global points of the display and its pixels per point.
    const Rectangulo& limites() const noexcept { return limites_; }
    double escala() const noexcept { return escala_; }

   private:
    friend class ContenidoDePantallas;
    std::shared_ptr<detalle::ImagenDePantalla> imagen_;
    std::shared_lock<std::shared_mutex> bloqueo_;
    std::shared_ptr<BuferDePixeles> pixeles_;
    Rectangulo limites_;
    double escala_ = 1;
  };

  // Absent for a display that is not online.
  static std::optional<Lectura> leer(IdDePantalla id);
  // A copy of the picture (tests).
  static std::shared_ptr<BuferDePixeles> copia(IdDePantalla id);

  // Draws with `f` and reports `zona` (pixels; the whole picture when
  // absent) as changed. False for a display that is not online.
  static bool dibujar(IdDePantalla id, const std::function<void(BuferDePixeles&)>& f,
                      std::optional<Rectangulo> zona = std::nullopt);
  // Fills a rectangle of the picture (pixels, clipped) with one BGRA colour.
  static bool pintar(IdDePantalla id, Rectangulo zona, std::uint32_t bgra);

  // Observers see every change, on the thread that made it, after the
  // machine's lock is released; they must return quickly.
  using Observador = std::function<void(const CambioDeContenido&)>;
  static std::uint64_t observar(Observador observador);
  static void dejarDeObservar(std::uint64_t id);
};

// Fills a BGRA rectangle of a picture (clipped to it).
void rellenar(BuferDePixeles& imagen, Rectangulo zona, std::uint32_t bgra);

}  // namespace zv::plataforma
