#pragma once
// Where the command-line tools the system runs live (/usr/bin on a Mac).
//
// Here that folder holds the project's own stand-ins for `open` and `pmset`,
// built with the project, and never the machine's programs of those names:
// something else may go by them on Linux, and the real sleep setting of a
// shared machine must not change. The environment variable
// ZV_CARPETA_DE_HERRAMIENTAS names another folder (tests); children inherit
// it, so a program the tests start finds the same tools.

#include <filesystem>
#include <string_view>

namespace zv::plataforma {

inline constexpr const char* variableDeHerramientas = "ZV_CARPETA_DE_HERRAMIENTAS";

std::filesystem::path carpetaDeHerramientas();
// The tool `nombre` in that folder (it may not exist).
std::filesystem::path rutaDeHerramienta(std::string_view nombre);

}  // namespace zv::plataforma
