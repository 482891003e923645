#pragma once
// Short texts in the user's keychain, one per account, under the system's
// one service name; the host keeps its pairing code here. No state of its
// own; the keychain serialises access.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "Plataforma/Llavero/ElementosDelLlavero.h"

namespace zv::Llavero {

inline constexpr std::string_view servicio = "dev.quillomar.veltan";

// The stored text, or absent: never saved, removed, unreadable, or not UTF-8.
std::optional<std::string> leer(std::string_view cuenta);
// The same, telling a missing item from a read that failed: absent when
// there is no such item; decodificacion when the item is not a UTF-8 text or
// the store is damaged; any other status when the keychain could not be
// read, so that a caller never takes a failed read for a missing item.
std::expected<std::optional<std::string>, plataforma::EstadoDelLlavero> leerConEstado(std::string_view cuenta);
// True when the text was stored. The item is replaced whole; when storing
// fails, what was stored before stays.
bool guardar(std::string_view texto, std::string_view cuenta);
// Removes the account's item, if any; reports nothing.
void borrar(std::string_view cuenta);

}  // namespace zv::Llavero
