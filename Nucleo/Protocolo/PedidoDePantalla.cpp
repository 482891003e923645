/*
 * Resolves a viewer's screen request to a pixel size and scale factor, and moves the request to
 * and from its wire form. cabe and escalaQueCabe both resolve through pantalla before handing over
 * to the shared size arithmetic, so the three agree on which size is meant. escribir and leer must
 * keep the same field order and widths.
 */
#include "Nucleo/Protocolo/PedidoDePantalla.h"

#include "Nucleo/Protocolo/EscrituraDeMensaje.h"
#include "Nucleo/Protocolo/PantallaDelAnfitrion.h"

namespace zv {

PedidoDePantalla::Resuelta PedidoDePantalla::pantalla(bool retina) const {
  const std::uint32_t factor = retina ? 2 : 1;
  // The viewer's scale passes through only with retina and from 2 up; a scale of 0 or 1 becomes 1.
  const std::uint8_t e = retina && escala >= 2 ? escala : 1;
  switch (modo) {
    case Modo::pantalla:
      // A dense area is halved to plain points here: 2880 by 1800 at scale 2 gives 1440 by 900 at
      // scale 1.
      if (!retina && escala >= 2) return {ancho / 2, alto / 2, 1};
      return {ancho, alto, e};
    case Modo::laDelAnfitrion:
      return {0, 0, e};
    case Modo::personalizada:
      return {anchoPersonalizado * factor, altoPersonalizado * factor, static_cast<std::uint8_t>(factor)};
    case Modo::nativa: {
      // 16-bit sides grown by at most 800 and doubled stay below 2^32.
      const auto t = PantallaDelAnfitrion::puntosQueAcepta(anchoPersonalizado, altoPersonalizado, retina);
      return {static_cast<std::uint32_t>(t.ancho) * factor, static_cast<std::uint32_t>(t.alto) * factor,
              static_cast<std::uint8_t>(factor)};
    }
  }
  // Reached only when modo holds none of the four cases; 0 by 0 then counts as no size.
  return {};
}

bool PedidoDePantalla::cabe(std::int64_t escalaDelEscritorio, bool retina) const {
  const Resuelta r = pantalla(retina);
  // With no size to test, as for laDelAnfitrion, every desktop scale is taken to fit.
  if (r.ancho == 0 || r.alto == 0) return true;
  return PantallaDelAnfitrion::cabe(escalaDelEscritorio, r.ancho, r.alto, r.escala >= 2);
}

std::int64_t PedidoDePantalla::escalaQueCabe(std::int64_t escalaDelEscritorio, bool retina) const {
  const Resuelta r = pantalla(retina);
  if (r.ancho == 0 || r.alto == 0) return escalaDelEscritorio;
  return PantallaDelAnfitrion::escalaQueCabe(escalaDelEscritorio, r.ancho, r.alto, r.escala >= 2);
}

void PedidoDePantalla::escribir(Bytes& en) const {
  escribirU8(indice, en);
  escribirU32(ancho, en);
  escribirU32(alto, en);
  escribirU8(escala, en);
  escribirU16(cuadrosPorSegundo, en);
  escribirU8(static_cast<std::uint8_t>(modo), en);
  escribirU16(anchoPersonalizado, en);
  escribirU16(altoPersonalizado, en);
}

std::expected<PedidoDePantalla, ErrorDeProtocolo> PedidoDePantalla::leer(LectorDeMensaje& de) {
  // Braced initializers run left to right, so the reads follow the wire order; reordering the
  // fields would change the format.
  PedidoDePantalla p{.indice = de.u8(),
                     .ancho = de.u32(),
                     .alto = de.u32(),
                     .escala = de.u8(),
                     .cuadrosPorSegundo = de.u16(),
                     .modo = de.caso<Modo>(),
                     .anchoPersonalizado = de.u16(),
                     .altoPersonalizado = de.u16()};
  return de.resultado(std::move(p));
}

}  // namespace zv
