#pragma once
// The windows on the Mac's screens, front to back, as the window server
// knows them: what screen capture composites over each display's picture
// and what its shareable content lists. Windows are placed in global
// display points and drawn from their own picture, or in one colour (as a
// shielding window). Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Video/BuferDePixeles.h"

namespace zv::plataforma {

// CGWindowID.
using IdDeVentana = std::uint32_t;

struct VentanaEnPantalla {
  IdDeVentana id = 0;  // given by the registry
  Rectangulo marco;    // global points
  // BGRA, scaled to the frame; without one the window is `color`.
  std::shared_ptr<const BuferDePixeles> pixeles;
  std::uint32_t color = 0xFF000000u;
  std::int32_t nivel = 0;  // window level: higher is in front
  std::string titulo;
  std::int32_t proceso = 0;  // the owning process id
  bool enPantalla = true;
};

class RegistroDeVentanas {
 public:
  // Puts the window in front of every window of its level or below; returns
  // its new id.
  static IdDeVentana agregar(VentanaEnPantalla ventana);
  static void mover(IdDeVentana id, Rectangulo marco);
  static void cambiarPixeles(IdDeVentana id, std::shared_ptr<const BuferDePixeles> pixeles);
  static void cambiarColor(IdDeVentana id, std::uint32_t color);
  static void mostrar(IdDeVentana id, bool enPantalla);
  static void quitar(IdDeVentana id);
  // A new level: the window goes in front of every window of that level or
  // below.
  static void fijarNivel(IdDeVentana id, std::int32_t nivel);
  // Shows it in front of every window of its level or below.
  static void alFrente(IdDeVentana id);

  // Front to back.
  static std::vector<VentanaEnPantalla> ventanas();
  static std::optional<VentanaEnPantalla> ventana(IdDeVentana id);

  // Observers get the global areas one change touched (where a window was
  // and where it is), on the thread that made it, outside the registry's
  // lock.
  using Observador = std::function<void(const std::vector<Rectangulo>& zonas)>;
  static std::uint64_t observar(Observador observador);
  static void dejarDeObservar(std::uint64_t id);

  // No windows (tests). Ids keep counting.
  static void reiniciar();
};

}  // namespace zv::plataforma
