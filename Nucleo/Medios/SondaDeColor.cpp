/*
 * Finds out what the hardware decoder can do by having it decode an embedded picture. The base64
 * text becomes Annex B units, the parameter sets among them make the format description, and the
 * remaining units make the one sample to decode. Each public question keeps its answer in a
 * function-local static, so the work is done once for each and concurrent first callers wait for
 * it.
 */
#include "Nucleo/Medios/SondaDeColor.h"

#include <string>
#include <vector>

#include "Nucleo/Medios/DecodificadorVT.h"
#include "Nucleo/Medios/UnidadesNAL.h"
#include "Plataforma/Cripto/Base64.h"
#include "Plataforma/Video/MuestraComprimida.h"
#include "Plataforma/Video/SesionDeDescompresion.h"

namespace zv {

namespace pl = plataforma;

// Made with our HEVC compression session (4:4:4 profiles, 100 kbps, 30
// frames per second) from one flat-coloured picture.
const std::string_view SondaDeColor::muestra8 =
    "AAAAAUABDAH//wQIAAADAJ4IAAADAAAeugJAAAAAAUIBAQQIAAADAJ4IAAADAAAekAIECCy3VyYXAIAAAfQAADqYBAAAAAFEAcFzGDAYkAAAAAFO"
    "AQYB0IAAAAABKAGsFdFl6S+R/j7///8dH3/4acI3H6M26N8SEMp1zvA";
const std::string_view SondaDeColor::muestra10 =
    "AAAAAUABDAH//wQIAAADAJwIAAADAAAeugJAAAAAAUIBAQQIAAADAJwIAAADAAAekAIECCbLdXJhcAgAAB9AAAOpgEAAAAABRAHBcxgwGJAAAAAB"
    "TgEGAdCAAAAAASgBrBLRY+apZ/zE///5fXyHoojI4nJS/d0xleqeh8A";

bool SondaDeColor::decodificaCompleto() {
  static const bool valor = probarDecodificacion(muestra8, pl::formatoDePixel::bgra);
  return valor;
}

bool SondaDeColor::decodificaCompleto10() {
  static const bool valor = probarDecodificacion(muestra10, pl::formatoDePixel::l10r);
  return valor;
}

bool SondaDeColor::probarDecodificacion(std::string_view base64, std::uint32_t formato) {
  std::string relleno(base64);
  // Restores the padding the embedded text lacks by rounding its length up to a multiple of four:
  // 10 characters give (10 + 3) / 4 * 4 = 12, so two '=' are added, while 12 stay 12.
  relleno.resize((relleno.size() + 3) / 4 * 4, '=');
  auto bytes = pl::desdeBase64(relleno);
  if (!bytes) return false;
  std::vector<pl::Bytes> conjuntos, resto;
  for (auto& u : UnidadesNAL::desdeAnnexB(*bytes))
    (DecodificadorVT::esConjunto(CodecDeVideo::hevcCompleto, u) ? conjuntos : resto).push_back(std::move(u));
  // Exactly one VPS, one SPS and one PPS are expected.
  if (conjuntos.size() != 3) return false;
  auto descripcion = pl::DescripcionDeFormato::crearDesdeConjuntosHEVC(conjuntos, 4);
  if (!descripcion) return false;

  const auto muestra = DecodificadorVT::muestra(UnidadesNAL::aAVCC(resto), *descripcion);
  if (!muestra) return false;

  // Hardware is required, so a Mac that could only decode this in software answers false.
  auto sesion = pl::SesionDeDescompresion::crear(*descripcion, {.requiereHardware = true}, {.formatoDePixel = formato});
  if (!sesion || !*sesion) return false;
  // Shared with the handler, which keeps its own reference. `bien` starts false, so a handler that
  // never runs counts as a failure.
  auto resultado = std::make_shared<Resultado>();
  const auto estado = (*sesion)->decodificarCuadro(
      muestra, 0,
      [resultado](pl::EstadoDeVideo e, std::uint32_t, std::shared_ptr<pl::BuferDePixeles> imagen, pl::TiempoCM,
                  pl::TiempoCM) { resultado->bien = e == 0 && imagen != nullptr; });
  // Both must hold: the call was accepted, and the handler received an image without an error.
  const bool bien = estado == 0 && resultado->bien;
  (*sesion)->invalidar();
  return bien;
}

}  // namespace zv
