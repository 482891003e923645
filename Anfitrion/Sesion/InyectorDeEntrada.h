#pragma once
// The viewer's mouse, scroll, keys and typed text, posted to the Mac as
// system events, as if its own mouse, trackpad and keyboard were used. One
// injector serves the frame of the screen the viewer controls (global
// points); positions come as fractions 0 to 1 of that frame. It remembers
// what it holds down, so that everything can be released when the session
// switches screens or ends.
//
// Any thread: the "control" and "entrada" channels feed one injector at
// once, so each public operation runs whole under the injector's own lock
// (taken after the session's lock, never before it). Once retired, an
// injector releases what it held and posts nothing more: a late event from
// either channel cannot press a key, or set Caps Lock, after the release.
// What the platform refuses (no event source, no event) is skipped
// silently; events that cannot be carried (a position that is not a
// number, a delta that is not finite or not an integer the system takes)
// are dropped.

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Nucleo/Protocolo/EventoDeRaton.h"
#include "Nucleo/Protocolo/EventoDeTecla.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Eventos/Evento.h"
#include "Plataforma/Eventos/FuenteDeEventos.h"
#include "Plataforma/Eventos/TiposDeEvento.h"
#include "Plataforma/Geometria/Geometria.h"

namespace zv {

class InyectorDeEntrada {
 public:
  // A USB HID keyboard usage and the Mac's virtual key for it.
  struct TeclaPorUso {
    std::uint16_t uso;
    plataforma::CodigoDeTecla tecla;
  };
  // Two presses closer than this in time and space make a multiple click.
  static constexpr double tiempoDeClicMultiple = 0.4;    // seconds
  static constexpr double distanciaDeClicMultiple = 6;  // points
  // Typed text goes out in key events of at most this many UTF-16 units.
  static constexpr std::size_t unidadesPorTrozo = 20;

  // Makes the HID-state event source, with no suppression of the Mac's own
  // input after each posted event.
  explicit InyectorDeEntrada(plataforma::Rectangulo marco);
  InyectorDeEntrada(const InyectorDeEntrada&) = delete;
  InyectorDeEntrada& operator=(const InyectorDeEntrada&) = delete;

  void aplicarEvento(const EventoDeRaton& evento);
  void pulsarTecla(const EventoDeTecla& evento);
  // Typed whole characters at a time; line breaks and tabs as key presses.
  void escribirTexto(std::string_view texto);
  // The Mac's Caps Lock as the viewer has it (fijarBloqMayus), kept behind
  // the same retirement as the keys.
  void fijarBloqMayus(bool encendido);
  // Releases every key and button this injector holds.
  void soltarTodo();
  // soltarTodo(), then posts nothing ever again. For the injector the
  // session replaces and at its close.
  void retirar();
  bool retirado() const;

  const plataforma::Rectangulo& marco() const noexcept { return marco_; }
  // Absent when the system gave none (events are then made without one).
  const std::shared_ptr<plataforma::FuenteDeEventos>& fuente() const noexcept { return fuente_; }
  // The fractional pixels of continuous scrolling not yet posted
  // (horizontal, vertical).
  std::pair<double, double> resto() const;

  // The 83 keys the viewer can press, in usage order.
  static std::span<const TeclaPorUso> teclasPorUso();
  static std::optional<plataforma::CodigoDeTecla> teclaDelUso(std::uint16_t uso);
  // The event flags of the named modifiers (the other bits are ignored).
  static std::uint64_t banderasDe(Modificadores modificadores);

 private:
  struct UltimoClic {
    plataforma::Instante instante;
    plataforma::Punto lugar;
    std::int64_t cuenta = 0;
  };

  const plataforma::Rectangulo marco_;
  const std::shared_ptr<plataforma::FuenteDeEventos> fuente_;

  mutable std::mutex candado_;
  bool botonIzquierdoAbajo_ = false;
  bool botonDerechoAbajo_ = false;
  // The other button a drag names: the last one pressed that is still down.
  std::optional<std::int64_t> otroBotonAbajo_;
  // Every other button down (numbers 2 to 4), so that release lets go of
  // all of them when the viewer pressed several.
  std::bitset<5> otrosBotonesAbajo_;
  std::optional<plataforma::Punto> ultimoLugar_;
  std::optional<std::uint16_t> ultimoNumero_;
  double restoHorizontal_ = 0, restoVertical_ = 0;
  // Every key of teclasPorUso() is below 128.
  std::bitset<128> teclasAbajo_;
  std::optional<UltimoClic> ultimoClic_;
  bool retirado_ = false;

  // The steps below run with candado_ held.
  std::optional<plataforma::Punto> puntoDe(float x, float y) const;
  void moverPuntero(plataforma::Punto a);
  void boton(const EventoDeRaton::Boton& b);
  std::int64_t contarClics(plataforma::Punto en, bool abajo);
  void rueda(const EventoDeRaton::Rueda& r);
  void desplazarConFases(const EventoDeRaton::Desplazar& d);
  void pulsar(std::uint16_t uso, bool presionada, Modificadores modificadores);
  void publicarTrozo(std::u16string_view trozo);
  void soltarTodoBajoCandado();
  void publicar(const plataforma::Evento& evento);
};

}  // namespace zv
