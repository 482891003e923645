#pragma once
// The built-in keyboard profiles and the resolution of a stored profile
// choice to the settings in force. Viewer side only. Any thread.

#include <string>
#include <string_view>
#include <vector>

#include "Nucleo/Protocolo/AjustesDePerfil.h"
#include "Nucleo/Protocolo/PerfilPropio.h"

namespace zv::PerfilesDeTeclas {

// The profile choices: one of the four texts, or prefijoPropio followed by
// a user profile's id in the standard UUID text form.
inline constexpr std::string_view estandar = "estandar";
inline constexpr std::string_view todoALaOtraMac = "todoALaOtraMac";
inline constexpr std::string_view windows = "windows";
inline constexpr std::string_view automatico = "automatico";
inline constexpr std::string_view prefijoPropio = "propio:";

// The PC-style conversions (Command shortcuts as Control ones, Command+Q as
// Option+F4, the line and word moves), 56 entries. Built once.
const std::vector<ConversionDeTeclas>& conversionesDeWindows();
// The built-in profile for a Windows host. Built once.
const AjustesDePerfil& integradoWindows();

// "propio:" and the profile's id in upper case.
std::string seleccion(const PerfilPropio& perfil);

// The settings a choice stands for; the defaults for any choice that names
// nothing known.
AjustesDePerfil resolver(std::string_view seleccion, bool anfitrionWindows, const std::vector<PerfilPropio>& propios);

}  // namespace zv::PerfilesDeTeclas
