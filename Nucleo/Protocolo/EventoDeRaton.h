#pragma once
// Pointer events from the viewer. Positions are fractions of the active
// screen's frame (0 at the left or top edge, 1 at the right or bottom);
// receivers clamp them, the codec carries any float unchanged.

#include <cstdint>
#include <expected>
#include <type_traits>
#include <variant>

#include "Nucleo/Protocolo/ErrorDeProtocolo.h"
#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {

// The platform's mouse button numbers.
enum class BotonDeRaton : std::uint8_t { izquierdo, derecho, central, atras, adelante };
enum class FaseDeDesplazamiento : std::uint8_t { ninguna, empieza, sigue, termina, cancelada, puedeEmpezar };
// The momentum phase that follows a trackpad gesture.
enum class FaseDeImpulso : std::uint8_t { ninguna, empieza, sigue, termina };

template <>
inline constexpr std::uint8_t numeroDeCasos<BotonDeRaton> = 5;
template <>
inline constexpr std::uint8_t numeroDeCasos<FaseDeDesplazamiento> = 6;
template <>
inline constexpr std::uint8_t numeroDeCasos<FaseDeImpulso> = 4;

// Floats compare by IEEE equality: an event holding NaN equals no event.
struct EventoDeRaton {
  struct Mover {
    float x = 0, y = 0;
    bool operator==(const Mover&) const = default;
  };
  // A button down (`presionado`) or up; `clics` is the click count of a
  // multiple click, 0 when the sender leaves it to the receiver.
  struct Boton {
    BotonDeRaton boton = BotonDeRaton::izquierdo;
    bool presionado = false;
    float x = 0, y = 0;
    std::uint8_t clics = 0;
    bool operator==(const Boton&) const = default;
  };
  // A wheel step, in pixels.
  struct Rueda {
    float dx = 0, dy = 0;
    bool operator==(const Rueda&) const = default;
  };
  // A move numbered for a channel that may reorder messages.
  struct MoverEnOrden {
    float x = 0, y = 0;
    std::uint16_t numero = 0;
    bool operator==(const MoverEnOrden&) const = default;
  };
  // A scroll step with the phases of a trackpad gesture; `continuo` for a
  // continuous scroll, false for wheel steps.
  struct Desplazar {
    float dx = 0, dy = 0;
    FaseDeDesplazamiento fase = FaseDeDesplazamiento::ninguna;
    FaseDeImpulso impulso = FaseDeImpulso::ninguna;
    bool continuo = false;
    bool operator==(const Desplazar&) const = default;
  };

  using Caso = std::variant<Mover, Boton, Rueda, MoverEnOrden, Desplazar>;
  Caso caso = Mover{};

  EventoDeRaton() = default;
  template <class C>
  requires std::is_constructible_v<Caso, C&&> &&(!std::is_same_v<std::decay_t<C>, EventoDeRaton>)EventoDeRaton(C&& c)
      : caso(std::forward<C>(c)) {}

  template <class C>
  const C* como() const {
    return std::get_if<C>(&caso);
  }

  // One sub-kind byte, then the case's fields.
  void escribir(Bytes& en) const;
  static std::expected<EventoDeRaton, ErrorDeProtocolo> leer(LectorDeMensaje& de);

  // Serial-number order: `numero` is newer than `anterior` when their
  // difference, as a signed 16-bit value, is at least 1.
  static bool esMasNuevo(std::uint16_t numero, std::uint16_t anterior) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(numero - anterior)) >= 1;
  }

  bool operator==(const EventoDeRaton&) const = default;
};

}  // namespace zv
