#include "Nucleo/Medios/SondaDeColor.h"

#include <openssl/evp.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "Nucleo/Medios/UnidadesNAL.h"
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

namespace {

std::optional<std::vector<std::uint8_t>> desdeBase64(std::string_view texto) {
  if (texto.size() % 4 == 1) return std::nullopt;
  std::string relleno(texto);
  std::size_t agregados = 0;
  while (relleno.size() % 4 != 0) {
    relleno += '=';
    ++agregados;
  }
  std::size_t iguales = agregados;
  for (std::size_t i = texto.size(); i > 0 && texto[i - 1] == '='; --i) ++iguales;
  if (iguales > 2) return std::nullopt;
  for (char c : texto.substr(0, texto.size() - (iguales - agregados)))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return std::nullopt;
  std::vector<std::uint8_t> r(relleno.size() / 4 * 3);
  const int n = EVP_DecodeBlock(r.data(), reinterpret_cast<const unsigned char*>(relleno.data()),
                                static_cast<int>(relleno.size()));
  if (n < 0 || static_cast<std::size_t>(n) < iguales) return std::nullopt;
  r.resize(static_cast<std::size_t>(n) - iguales);
  return r;
}

}  // namespace

bool SondaDeColor::decodificaCompleto() {
  static const bool valor = probarDecodificacion(muestra8, pl::formatoDePixel::bgra);
  return valor;
}

bool SondaDeColor::decodificaCompleto10() {
  static const bool valor = probarDecodificacion(muestra10, pl::formatoDePixel::l10r);
  return valor;
}

bool SondaDeColor::probarDecodificacion(std::string_view base64, std::uint32_t formato) {
  auto bytes = desdeBase64(base64);
  if (!bytes) return false;
  std::vector<pl::Bytes> conjuntos, resto;
  for (auto& u : UnidadesNAL::desdeAnnexB(std::move(*bytes))) {
    const int tipo = (u[0] >> 1) & 0x3F;
    (tipo >= 32 && tipo <= 34 ? conjuntos : resto).push_back(std::move(u));
  }
  if (conjuntos.size() != 3) return false;
  auto descripcion = pl::DescripcionDeFormato::crearDesdeConjuntosHEVC(conjuntos, 4);
  if (!descripcion) return false;

  const auto datos = UnidadesNAL::aAVCC(std::move(resto));
  auto bloque = pl::BloqueDeDatos::crear(datos.size());
  if (!bloque || (*bloque)->reemplazarDatos(datos.data(), 0, datos.size()) != 0) return false;
  auto muestra = pl::MuestraComprimida::crear(std::move(*bloque), *descripcion, 1, {datos.size()});
  if (!muestra) return false;

  auto sesion = pl::SesionDeDescompresion::crear(*descripcion, {.requiereHardware = true}, {.formatoDePixel = formato});
  if (!sesion || !*sesion) return false;
  auto resultado = std::make_shared<Resultado>();
  const auto estado = (*sesion)->decodificarCuadro(
      *muestra, 0,
      [resultado](pl::EstadoDeVideo e, std::uint32_t, std::shared_ptr<pl::BuferDePixeles> imagen, pl::TiempoCM,
                  pl::TiempoCM) { resultado->bien = e == 0 && imagen != nullptr; });
  const bool bien = estado == 0 && resultado->bien;
  (*sesion)->invalidar();
  return bien;
}

}  // namespace zv
