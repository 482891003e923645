/*
 * Stores, reads and deletes text items in the system keychain, each identified by one fixed
 * service name and the caller's account. Every operation builds its key through consulta, so what
 * guardar writes is what the readers and borrar look for. Nothing is cached here.
 */
#include "Nucleo/Red/Llavero.h"

#include <vector>

#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Plataforma/Llavero/ElementosDelLlavero.h"

namespace zv::Llavero {

using plataforma::ElementosDelLlavero;
using plataforma::EstadoDelLlavero;

namespace {
plataforma::ConsultaDelLlavero consulta(std::string_view cuenta) {
  return {std::string(servicio), std::string(cuenta)};
}
}  // namespace

// Folds a missing item and a failed read into the same empty result. Code that would act on
// absence, say by writing a new value, needs leerConEstado to tell them apart.
std::optional<std::string> leer(std::string_view cuenta) {
  auto leido = leerConEstado(cuenta);
  return leido ? *leido : std::nullopt;
}

std::expected<std::optional<std::string>, EstadoDelLlavero> leerConEstado(std::string_view cuenta) {
  std::vector<std::uint8_t> datos;
  const auto estado = ElementosDelLlavero::copiarCoincidente(consulta(cuenta), datos);
  // Absence is a successful answer, so it is picked out before the general failure test below.
  if (estado == EstadoDelLlavero::elementoNoEncontrado) return std::optional<std::string>{};
  if (estado != EstadoDelLlavero::exito) return std::unexpected(estado);
  if (!esUtf8Valido(datos)) return std::unexpected(EstadoDelLlavero::decodificacion);
  return std::optional<std::string>(std::string(datos.begin(), datos.end()));
}

// The text should be valid UTF-8, because leerConEstado answers other bytes with a decoding error.
bool guardar(std::string_view texto, std::string_view cuenta) {
  // Add, or update the item in place when it exists: unlike deleting first,
  // a failed save never loses the stored text.
  plataforma::AtributosDelLlavero atributos{std::vector<std::uint8_t>(texto.begin(), texto.end()),
                                            plataforma::Accesibilidad::trasElPrimerDesbloqueo};
  auto estado = ElementosDelLlavero::agregar(consulta(cuenta), atributos);
  if (estado == EstadoDelLlavero::elementoDuplicado) {
    estado = ElementosDelLlavero::actualizar(consulta(cuenta), atributos);
  }
  return estado == EstadoDelLlavero::exito;
}

void borrar(std::string_view cuenta) { ElementosDelLlavero::borrar(consulta(cuenta)); }

}  // namespace zv::Llavero
