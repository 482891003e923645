#include "Nucleo/Red/Enmarcado.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "Nucleo/Protocolo/LectorDeMensaje.h"

namespace zv {

using plataforma::ErrorDeRed;
using plataforma::InstanciaDeEnmarcador;
using plataforma::MensajeDeEnmarcador;

const std::shared_ptr<const plataforma::DefinicionDeEnmarcador>& Enmarcado::definicion() {
  static const std::shared_ptr<const plataforma::DefinicionDeEnmarcador> d =
      std::make_shared<const plataforma::DefinicionDeEnmarcador>(
          std::string(etiqueta),
          [](InstanciaDeEnmarcador& i) -> std::unique_ptr<plataforma::ImplementacionDeEnmarcador> {
            return std::make_unique<Enmarcado>(i);
          });
  return d;
}

std::size_t Enmarcado::manejarEntrada(InstanciaDeEnmarcador& instancia) {
  for (;;) {
    std::uint32_t longitud = 0;
    const bool hayCabecera =
        instancia.analizarEntrada(4, 4, [&](std::optional<std::span<const std::uint8_t>> bytes, bool) -> std::size_t {
          if (!bytes) return 0;
          longitud = LectorDeMensaje(*bytes).u32();
          return 4;
        });
    if (!hayCabecera) return 4;
    if (longitud > limite_) {
      instancia.marcarFallido(ErrorDeRed::posix(EMSGSIZE));
      return 0;
    }
    // When the payload is not all here yet, the connection completes the
    // message as it arrives and calls again after that.
    if (!instancia.entregarEntradaSinCopiar(longitud, MensajeDeEnmarcador(definicion()), true)) return 0;
  }
}

void Enmarcado::manejarSalida(InstanciaDeEnmarcador& instancia, const MensajeDeEnmarcador& mensaje,
                              std::size_t longitudDelMensaje, bool) {
  if (const auto limite = mensaje.valor(claveDeLongitudMaxima)) {
    limite_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*limite, 0, longitudMaxima));
    return;
  }
  // A length the header cannot hold is refused rather than written wrong.
  if (longitudDelMensaje > std::numeric_limits<std::uint32_t>::max()) {
    instancia.marcarFallido(ErrorDeRed::posix(EMSGSIZE));
    return;
  }
  const auto l = static_cast<std::uint32_t>(longitudDelMensaje);
  const std::uint8_t cabecera[4] = {static_cast<std::uint8_t>(l >> 24), static_cast<std::uint8_t>(l >> 16),
                                    static_cast<std::uint8_t>(l >> 8), static_cast<std::uint8_t>(l)};
  instancia.escribirSalida(cabecera);
  try {
    instancia.escribirSalidaSinCopiar(longitudDelMensaje);
  } catch (const ErrorDeRed&) {
    // Bytes that cannot be passed on fail the connection, without an error.
    instancia.marcarFallido(std::nullopt);
  }
}

}  // namespace zv
