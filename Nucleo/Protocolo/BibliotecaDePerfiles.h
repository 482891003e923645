#pragma once
// The user's own keyboard profiles as the viewer keeps them: one JSON text
// (an array of profiles) under "perfilesDeTeclado" in the user defaults.
// Storing the text is the caller's step. Viewer side only. Any thread.

#include <string>
#include <string_view>
#include <vector>

#include "Nucleo/Protocolo/PerfilPropio.h"

namespace zv::plataforma {
class PreferenciasDelUsuario;
}

namespace zv::BibliotecaDePerfiles {

inline constexpr std::string_view clave = "perfilesDeTeclado";
// Another key of the viewer application, named here for it; nothing here
// reads or writes it.
inline constexpr std::string_view desactivarMenuApple = "desactivarMenuApple";

// The compact JSON array. A name with bytes that are not UTF-8 is written
// with U+FFFD in their place, so a list always encodes.
std::string codificar(const std::vector<PerfilPropio>& perfiles);
// The profiles the text holds; empty for a text that is not a JSON array.
// An element that does not read is skipped (one error line in the log for
// all of them), so one bad profile does not hide the others; bytes that
// are not UTF-8 read as U+FFFD.
std::vector<PerfilPropio> decodificar(std::string_view texto);
// decodificar of the text stored under `clave`, or of "" when none is.
std::vector<PerfilPropio> leer(const plataforma::PreferenciasDelUsuario& preferencias);

}  // namespace zv::BibliotecaDePerfiles
