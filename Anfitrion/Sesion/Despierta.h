#pragma once
// Keeps the Mac's display awake and its user counted as active for as long
// as a viewer's session lives: two power-management assertions, taken when
// made and released when destroyed, the display one first. A refused
// assertion is silent: its id stays 0 and nothing is released for it.
//
// Made on the main thread when the session connects; destroyed on whichever
// thread drops the last reference. Neither copied nor moved, so that each
// id is released exactly once.

#include <string_view>

#include "Plataforma/IOKit/AsercionesDeEnergia.h"

namespace zv {

class Despierta final {
 public:
  static constexpr std::string_view nombreDeLaAsercion =
      "ZV Vesk Lintrel: un iPhone, iPad u otra Mac está viendo esta pantalla";
  static constexpr std::string_view nombreDeLaActividad = "ZV Vesk Lintrel";

  Despierta();
  ~Despierta();
  Despierta(const Despierta&) = delete;
  Despierta& operator=(const Despierta&) = delete;

  // Declares the user active again, into the same assertion (the viewer
  // resumed). Main thread.
  void redeclararActividad();

  plataforma::IdDeAsercion asercion() const noexcept { return asercion_; }
  plataforma::IdDeAsercion actividad() const noexcept { return actividad_; }

 private:
  plataforma::IdDeAsercion asercion_ = plataforma::ningunaAsercion;
  plataforma::IdDeAsercion actividad_ = plataforma::ningunaAsercion;
};

}  // namespace zv
