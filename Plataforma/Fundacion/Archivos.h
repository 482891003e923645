#pragma once
// File helpers shared by the stand-ins that keep state on disk.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace zv::plataforma {

// Replaces `destino` whole or not at all: writes a temporary file beside it,
// flushes it to disk and renames it over the old one. The new file gets
// `modo`. False on any failure, leaving the old file as it was.
bool escribirAtomicamente(const std::filesystem::path& destino, std::string_view contenido, mode_t modo = 0644);

// The whole file, or absent when it cannot be read (or is no regular file).
std::optional<std::string> leerArchivo(const std::filesystem::path& ruta);

// The whole file, or the errno that says why not: ENOENT when there is no
// file, EISDIR or EINVAL for what is no regular file (a pipe, socket or
// device there is never opened, so it cannot stall the reader), EFBIG for
// one larger than `limite` bytes (nothing of it is read then), anything
// else from open or read (EACCES, EIO...).
std::expected<std::string, int> leerArchivoEntero(const std::filesystem::path& ruta,
                                                  std::size_t limite = std::numeric_limits<std::size_t>::max());

// Why a file could not be read or written, as the log says it: the
// system's text for `error`, but for EINVAL, which the helpers here give for
// what is no regular file, "no es un archivo".
std::string textoDeErrorDeArchivo(int error);

// Moves a damaged file aside in its folder, under a name no earlier one has
// ("<name>.danado-<UTC time>", then "-2", "-3"...), so that every damaged
// copy is kept. The new path, or the errno of the failed move.
std::expected<std::filesystem::path, int> apartarArchivoDanado(const std::filesystem::path& ruta);

}  // namespace zv::plataforma
