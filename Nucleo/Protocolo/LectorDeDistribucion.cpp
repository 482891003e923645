/*
 * Builds a table of the text each listed key types under four modifier states. Reading takes the
 * current input source, then translates every key code once per state through the platform's key
 * translation and turns the UTF-16 result into UTF-8. A key that yields no text, or text with a
 * control character, gets an empty string and keeps its place in the list.
 */
#include "Nucleo/Protocolo/LectorDeDistribucion.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <string>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Teclado/FuentesDeEntrada.h"
#include "Plataforma/Teclado/TraduccionDeTeclas.h"

namespace zv::LectorDeDistribucion {
namespace {

namespace pl = plataforma;

constexpr std::size_t unidadesMaximas = 16;
constexpr std::uint16_t codigoDeEspacio = 49;

// Lone surrogates (a cut inside a pair) become U+FFFD, so the text is
// always valid UTF-8.
std::string utf8(const char16_t* unidades, std::size_t n) {
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units,
  // so 16 units fit in 48 bytes plus the terminator. Callers must keep n within unidadesMaximas.
  char salida[unidadesMaximas * 3 + 1];
  int32_t largo = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(salida, sizeof salida, &largo, reinterpret_cast<const UChar*>(unidades), static_cast<int32_t>(n),
                     0xFFFD, nullptr, &error);
  if (U_FAILURE(error)) return {};
  return std::string(salida, static_cast<std::size_t>(largo));
}

bool tieneControl(const std::string& texto) {
  for (unsigned char c : texto)
    if (c < 0x20 || c == 0x7F) return true;  // never a byte of a longer UTF-8 sequence
  return false;
}

std::string traducir(const pl::DatosDeDistribucion& datos, std::uint32_t tipo, std::uint16_t codigo,
                     std::uint32_t estado) {
  std::uint32_t muerto = 0;
  std::size_t largo = 0;
  char16_t unidades[unidadesMaximas] = {};
  auto resultado = [&](std::int32_t status) {
    if (status != 0 || largo < 1) return std::string();
    return utf8(unidades, std::min(unidadesMaximas, largo));
  };
  // The translation runs as the lambda's argument, so largo and unidades are already filled when
  // the lambda reads them.
  std::string texto = resultado(pl::traducirTecla(&datos, codigo, pl::accionesDeTecla::abajo, estado, tipo, 0, muerto,
                                                  unidadesMaximas, largo, unidades));
  if (texto.empty() && muerto != 0) {
    // A dead key: what it types followed by Space.
    largo = 0;
    std::fill(std::begin(unidades), std::end(unidades), u'\0');
    // muerto still carries the state left by the first call, which is what makes Space produce the
    // accent itself; clearing it here would give a plain space.
    texto = resultado(pl::traducirTecla(&datos, codigoDeEspacio, pl::accionesDeTecla::abajo, 0, tipo, 0, muerto,
                                        unidadesMaximas, largo, unidades));
  }
  return tieneControl(texto) ? std::string() : texto;
}

}  // namespace

std::optional<DistribucionDelTeclado> leer() {
  auto fuente = pl::FuentesDeEntrada::actual();
  if (!fuente || !fuente->datos || fuente->datos->sinBytes) return std::nullopt;
  const std::uint32_t tipo = pl::tipoDeTeclado();
  const auto& datos = *fuente->datos;

  DistribucionDelTeclado d{.nombre = fuente->nombreLocalizado.value_or(""), .teclas = {}};
  d.teclas.reserve(codigos.size());
  assert(pl::enHiloPrincipal());
  for (const auto c : codigos) {
    assert(pl::enHiloPrincipal());
    // The states combine as bits: 2 is Shift, 8 is Option, and 10 is both.
    d.teclas.push_back(TeclaDeLaDistribucion{.codigo = c,
                                             .sinModificador = traducir(datos, tipo, c, 0),
                                             .conMayus = traducir(datos, tipo, c, 2),
                                             .conOpcion = traducir(datos, tipo, c, 8),
                                             .conMayusOpcion = traducir(datos, tipo, c, 10)});
  }
  return d;
}

}  // namespace zv::LectorDeDistribucion
