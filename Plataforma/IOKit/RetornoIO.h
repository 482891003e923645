#pragma once
// IOKit's shared vocabulary: result codes (IOReturn, a kern_return_t, shown
// as signed decimal numbers in logs) and object handles (io_object_t,
// io_service_t, io_connect_t; 0 is none).

#include <cstdint>

namespace zv::plataforma {

using RetornoIO = std::int32_t;
using ObjetoIO = std::uint32_t;

inline constexpr ObjetoIO ningunObjetoIO = 0;

namespace retornosIO {
inline constexpr RetornoIO exito = 0;                                        // kIOReturnSuccess
inline constexpr RetornoIO error = static_cast<RetornoIO>(0xE00002BC);        // kIOReturnError
inline constexpr RetornoIO sinPrivilegios = static_cast<RetornoIO>(0xE00002C1);  // kIOReturnNotPrivileged
inline constexpr RetornoIO argumentoIncorrecto = static_cast<RetornoIO>(0xE00002C2);  // kIOReturnBadArgument
inline constexpr RetornoIO noEncontrado = static_cast<RetornoIO>(0xE00002F0);  // kIOReturnNotFound
inline constexpr RetornoIO noAbierto = static_cast<RetornoIO>(0xE00002CD);     // kIOReturnNotOpen
}  // namespace retornosIO

}  // namespace zv::plataforma
