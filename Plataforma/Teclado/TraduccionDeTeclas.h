#pragma once
// Unicode key translation (UCKeyTranslate, LMGetKbdType) on the real XKB
// layout database: libxkbcommon with xkb-data, dead keys completed through
// the Compose tables of libx11-data. Thread-safe.
//
// A layout is compiled once per process and kept (a compilation takes a few
// milliseconds); the Mac's virtual key codes are placed on the XKB keys of
// the same position (the ISO key, code 10, and the grave-accent key, code
// 50, as the layout is drawn: ANSI or ISO), the Option key is the XKB third
// level, and a dead key on its own gives its spacing accent as a Mac does.

#include <cstddef>
#include <cstdint>

#include "Plataforma/Teclado/FuentesDeEntrada.h"

namespace zv::plataforma {

namespace estadosDeTraduccion {
inline constexpr std::int32_t correcto = 0;                  // noErr
inline constexpr std::int32_t parametroIncorrecto = -50;     // paramErr
inline constexpr std::int32_t buferDemasiadoCorto = -25340;  // kUCOutputBufferTooSmall
}  // namespace estadosDeTraduccion

namespace accionesDeTecla {
inline constexpr std::uint16_t abajo = 0;  // kUCKeyActionDown
inline constexpr std::uint16_t arriba = 1;
inline constexpr std::uint16_t repeticion = 2;
inline constexpr std::uint16_t mostrar = 3;
}  // namespace accionesDeTecla

// Carbon modifier state bits, already shifted right by 8 as UCKeyTranslate
// takes them.
namespace estadosDeModificadores {
inline constexpr std::uint32_t comando = 1;
inline constexpr std::uint32_t mayusculas = 2;
inline constexpr std::uint32_t bloqueoDeMayusculas = 4;
inline constexpr std::uint32_t opcion = 8;
inline constexpr std::uint32_t control = 16;
inline constexpr std::uint32_t mayusculasDerecha = 32;
inline constexpr std::uint32_t opcionDerecha = 64;
inline constexpr std::uint32_t controlDerecho = 128;
}  // namespace estadosDeModificadores

// kUCKeyTranslateNoDeadKeysMask: a dead key gives its own character.
inline constexpr std::uint32_t traduccionSinTeclasMuertas = 1;

// UCKeyTranslate. `datos` is the source's layout data; `estadoMuerto` is the
// dead-key state carried between calls (0 to start). Writes at most
// `largoMaximo` UTF-16 units to `unidades` and their count to `largoReal`.
std::int32_t traducirTecla(const DatosDeDistribucion* datos, std::uint16_t codigo, std::uint16_t accion,
                           std::uint32_t modificadores, std::uint32_t tipoDeTeclado, std::uint32_t opciones,
                           std::uint32_t& estadoMuerto, std::size_t largoMaximo, std::size_t& largoReal,
                           char16_t* unidades);

// LMGetKbdType: the simulated Mac's keyboard type, a fixed value.
std::uint8_t tipoDeTeclado();

// Layouts compiled so far in the process (each once).
std::size_t distribucionesCompiladas();

}  // namespace zv::plataforma
