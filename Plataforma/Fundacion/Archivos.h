#pragma once
// File helpers shared by the stand-ins that keep state on disk.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::plataforma {

// Replaces `destino` whole or not at all: writes a temporary file beside it,
// flushes it to disk and renames it over the old one. The new file gets
// `modo`. False on any failure, leaving the old file as it was.
bool escribirAtomicamente(const std::filesystem::path& destino, std::string_view contenido, mode_t modo = 0644);

// The whole file, or absent when it cannot be read.
std::optional<std::string> leerArchivo(const std::filesystem::path& ruta);

}  // namespace zv::plataforma
