#pragma once
// CoreGraphics event constants: event types, the integer fields that events
// carry by number, modifier flags, mouse buttons, scroll units, and the tap
// locations, placements and options. The numbers are the system's own, so
// that code and tests can speak of "type 6" or "field 41" as the platform
// does.

#include <cstdint>

namespace zv::plataforma {

// CGEventType.
enum class TipoDeEvento : std::uint32_t {
  nulo = 0,
  izquierdoAbajo = 1,
  izquierdoArriba = 2,
  derechoAbajo = 3,
  derechoArriba = 4,
  ratonMovido = 5,
  izquierdoArrastrado = 6,
  derechoArrastrado = 7,
  teclaAbajo = 10,
  teclaArriba = 11,
  banderasCambiadas = 12,
  ruedaDeDesplazamiento = 22,
  otroAbajo = 25,
  otroArriba = 26,
  otroArrastrado = 27,
  // What a tap's callback receives when the system has switched the tap off.
  tapDesactivadoPorTiempo = 0xFFFFFFFE,
  tapDesactivadoPorElUsuario = 0xFFFFFFFF,
};

constexpr std::uint32_t numero(TipoDeEvento t) { return static_cast<std::uint32_t>(t); }

// CGEventMask: bit n stands for event type n.
using MascaraDeEventos = std::uint64_t;
constexpr MascaraDeEventos mascaraDe(TipoDeEvento t) {
  return numero(t) < 64 ? MascaraDeEventos{1} << numero(t) : MascaraDeEventos{0};
}

// CGEventField: the integer fields read and written by number.
enum class CampoDeEvento : std::uint32_t {
  numeroDeEventoDeRaton = 0,
  estadoDeClic = 1,
  numeroDeBoton = 3,
  deltaX = 4,
  deltaY = 5,
  autorrepeticion = 8,
  codigoDeTecla = 9,
  // The wheel values as the scroll event was made: vertical, horizontal,
  // third wheel, in the event's units.
  ejeDeRueda1 = 11,
  ejeDeRueda2 = 12,
  ejeDeRueda3 = 13,
  pidDeDestino = 40,
  pidDeOrigen = 41,
  datosDeUsuarioDeOrigen = 42,
  estadoDeOrigen = 45,
  desplazamientoContinuo = 88,
  faseDeDesplazamiento = 99,
  faseDeImpulso = 123,
};

constexpr std::uint32_t numero(CampoDeEvento c) { return static_cast<std::uint32_t>(c); }

// CGEventFlags.
namespace banderasDeEvento {
inline constexpr std::uint64_t bloqMayus = 0x10000;
inline constexpr std::uint64_t mayusculas = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t opcion = 0x80000;
inline constexpr std::uint64_t comando = 0x100000;
inline constexpr std::uint64_t tecladoNumerico = 0x200000;
inline constexpr std::uint64_t ayuda = 0x400000;
inline constexpr std::uint64_t funcion = 0x800000;
}  // namespace banderasDeEvento

// CGMouseButton.
enum class BotonDeEvento : std::uint32_t { izquierdo = 0, derecho = 1, central = 2 };

// CGScrollEventUnit.
enum class UnidadDeDesplazamiento : std::uint32_t { pixel = 0, linea = 1 };

// CGEventSourceStateID.
enum class EstadoDeFuente : std::int32_t { privado = -1, sesionCombinada = 0, sistemaHID = 1 };

// CGEventTapLocation: where an event enters the system and a tap sits. An
// event posted at one location passes the taps of that location and of
// every later one.
enum class UbicacionDeTap : std::uint32_t { hid = 0, sesion = 1, sesionAnotada = 2 };

// CGEventTapPlacement.
enum class ColocacionDeTap : std::uint32_t { alPrincipio = 0, alFinal = 1 };

// CGEventTapOptions: an active filter may change or swallow events; a
// listener only sees them.
enum class OpcionDeTap : std::uint32_t { filtroActivo = 0, soloEscuchar = 1 };

// CGKeyCode: a virtual key code.
using CodigoDeTecla = std::uint16_t;

}  // namespace zv::plataforma
