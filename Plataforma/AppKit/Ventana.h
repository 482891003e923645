#pragma once
// NSWindow, as far as a window without content needs it: made with a
// content rectangle, a style mask and a backing store, coloured, raised to a
// level, ordered in and out; the window server (RegistroDeVentanas) knows
// it, under its number, from the moment it is made (it is never deferred
// here), so screen capture draws it while it is on screen and can leave it
// out. Dropping the last reference takes it away from the window server.
//
// Main thread, as AppKit wants; the simulation itself is thread-safe.

#include <cstdint>
#include <memory>

#include "Plataforma/AppKit/RegistroDeVentanas.h"
#include "Plataforma/Pantallas/Geometria.h"

namespace zv::plataforma {

// CGShieldingWindowLevel(): above everything else, the screen saver included.
std::int32_t nivelDeBlindaje();

// NSWindowStyleMask; 0 is borderless.
using EstiloDeVentana = std::uint64_t;
inline constexpr EstiloDeVentana ventanaSinBorde = 0;
// NSBackingStoreType.
enum class Almacenamiento : std::uint32_t { retenido = 0, noRetenido = 1, conBufer = 2 };
// NSWindowCollectionBehavior bits.
namespace comportamientoDeVentana {
inline constexpr std::uint64_t todosLosEspacios = 1u << 0;
inline constexpr std::uint64_t estacionaria = 1u << 4;
inline constexpr std::uint64_t ignoraElCiclo = 1u << 6;
inline constexpr std::uint64_t auxiliarDePantallaCompleta = 1u << 8;
}  // namespace comportamientoDeVentana

class Ventana {
 public:
  // initWithContentRect:styleMask:backing:defer:. Not on screen yet.
  Ventana(Rectangulo contenido, EstiloDeVentana estilo, Almacenamiento almacenamiento, bool diferida);
  ~Ventana();
  Ventana(const Ventana&) = delete;
  Ventana& operator=(const Ventana&) = delete;

  // windowNumber.
  IdDeVentana numero() const noexcept { return numero_; }

  // backgroundColor, as 0xAARRGGBB; opaque; level; ignoresMouseEvents;
  // collectionBehavior; releasedWhenClosed.
  void fijarColorDeFondo(std::uint32_t argb);
  void fijarOpaca(bool opaca) noexcept { opaca_ = opaca; }
  void fijarNivel(std::int32_t nivel);
  void fijarIgnoraElRaton(bool ignora) noexcept { ignoraElRaton_ = ignora; }
  void fijarComportamiento(std::uint64_t comportamiento) noexcept { comportamiento_ = comportamiento; }
  void fijarSeLiberaAlCerrar(bool libera) noexcept { seLiberaAlCerrar_ = libera; }
  // setFrame:display:.
  void fijarMarco(Rectangulo marco, bool mostrar);
  // orderFrontRegardless, orderOut:.
  void alFrenteSiempre();
  void retirar();

  Rectangulo marco() const;
  std::int32_t nivel() const;
  bool visible() const;
  std::uint32_t colorDeFondo() const;
  bool opaca() const noexcept { return opaca_; }
  bool ignoraElRaton() const noexcept { return ignoraElRaton_; }
  std::uint64_t comportamiento() const noexcept { return comportamiento_; }
  bool seLiberaAlCerrar() const noexcept { return seLiberaAlCerrar_; }
  EstiloDeVentana estilo() const noexcept { return estilo_; }
  Almacenamiento almacenamiento() const noexcept { return almacenamiento_; }

 private:
  IdDeVentana numero_;
  EstiloDeVentana estilo_;
  Almacenamiento almacenamiento_;
  bool opaca_ = true;
  bool ignoraElRaton_ = false;
  std::uint64_t comportamiento_ = 0;
  bool seLiberaAlCerrar_ = true;
};

}  // namespace zv::plataforma
