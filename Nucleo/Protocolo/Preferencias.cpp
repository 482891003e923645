/*
 * Carries a viewer's connection preferences in two forms, a compact binary message and a JSON
 * object, and hashes them. The binary form packs the six booleans into one byte, while the JSON
 * form gives each its own key. Each writer and its reader must change together, and a new boolean
 * needs a bit, a key, a place in all four methods and one in the hash.
 */
#include "Nucleo/Protocolo/Preferencias.h"

#include <array>
#include <nlohmann/json.hpp>

#include "Nucleo/Protocolo/EscrituraDeMensaje.h"
#include "Nucleo/Protocolo/ObjetoJsonPlano.h"

namespace zv {
namespace {

// Each flag owns one bit of the wire byte, so both ends must agree on these values. The default
// preferences set 1, 2, 16 and 32, which makes 51.
constexpr std::uint8_t bitPantallaVirtual = 1;
constexpr std::uint8_t bitRetina = 2;
constexpr std::uint8_t bitObservar = 4;
constexpr std::uint8_t bitPrivacidad = 8;
constexpr std::uint8_t bitPortapapeles = 16;
constexpr std::uint8_t bitSonido = 32;

// The keys handed to the JSON reader; they must match the names that json writes and desdeJson
// asks for.
constexpr std::array<std::string_view, 9> clavesJson = {"color",           "cuadrosMaximos", "anchoDeBandaMaximoKbps",
                                                        "pantallaVirtual", "retina",         "observar",
                                                        "privacidad",      "portapapeles",   "sonido"};

}  // namespace

void Preferencias::escribir(Bytes& en) const {
  escribirU8(static_cast<std::uint8_t>(color), en);
  escribirU16(cuadrosMaximos, en);
  escribirU32(anchoDeBandaMaximoKbps, en);
  std::uint8_t flags = 0;
  if (pantallaVirtual) flags |= bitPantallaVirtual;
  if (retina) flags |= bitRetina;
  if (observar) flags |= bitObservar;
  if (privacidad) flags |= bitPrivacidad;
  if (portapapeles) flags |= bitPortapapeles;
  if (sonido) flags |= bitSonido;
  escribirU8(flags, en);
}

std::expected<Preferencias, ErrorDeProtocolo> Preferencias::leer(LectorDeMensaje& de) {
  Preferencias p;
  p.color = de.caso<Color>();
  p.cuadrosMaximos = de.u16();
  p.anchoDeBandaMaximoKbps = de.u32();
  const std::uint8_t flags = de.u8();
  // A masked value other than 0 converts to true, so 32 reads as true just as 1 does. Bits 64 and
  // 128 are not looked at.
  p.pantallaVirtual = flags & bitPantallaVirtual;
  p.retina = flags & bitRetina;
  p.observar = flags & bitObservar;
  p.privacidad = flags & bitPrivacidad;
  p.portapapeles = flags & bitPortapapeles;
  p.sonido = flags & bitSonido;
  return de.resultado(std::move(p));
}

std::string Preferencias::json() const {
  nlohmann::ordered_json j;
  j["color"] = static_cast<std::uint8_t>(color);
  j["cuadrosMaximos"] = cuadrosMaximos;
  j["anchoDeBandaMaximoKbps"] = anchoDeBandaMaximoKbps;
  j["pantallaVirtual"] = pantallaVirtual;
  j["retina"] = retina;
  j["observar"] = observar;
  j["privacidad"] = privacidad;
  j["portapapeles"] = portapapeles;
  j["sonido"] = sonido;
  return j.dump();
}

std::expected<Preferencias, ErrorDeJson> Preferencias::desdeJson(std::string_view texto) {
  auto objeto = ObjetoJsonPlano::leer(texto, clavesJson);
  if (!objeto) return std::unexpected(objeto.error());

  Preferencias p;
  // A colour must fit a byte and name a case; both failures are bad data.
  auto color = objeto->entero("color", 0, 255);
  if (!color) return std::unexpected(color.error());
  // The range check above keeps this cast exact. Without it 256 would wrap to 0 and pass as
  // automatico.
  auto caso = desdeValorCrudo<Color>(static_cast<std::uint8_t>(*color));
  if (!caso) return std::unexpected(ErrorDeJson{ErrorDeJson::Tipo::datosCorruptos, "color"});
  p.color = *caso;

  // The limit is that of the field's type, so 65536 is refused; wrapped to 0 it would state no
  // limit at all. The bandwidth below follows the same rule.
  auto cuadros = objeto->entero("cuadrosMaximos", 0, UINT16_MAX);
  if (!cuadros) return std::unexpected(cuadros.error());
  p.cuadrosMaximos = static_cast<std::uint16_t>(*cuadros);
  auto ancho = objeto->entero("anchoDeBandaMaximoKbps", 0, UINT32_MAX);
  if (!ancho) return std::unexpected(ancho.error());
  p.anchoDeBandaMaximoKbps = static_cast<std::uint32_t>(*ancho);

  // Pairs each key with the member it fills, so one loop reads them all. The table's order decides
  // which error is reported when several keys are bad.
  const std::pair<std::string_view, bool Preferencias::*> booleanos[] = {
      {"pantallaVirtual", &Preferencias::pantallaVirtual},
      {"retina", &Preferencias::retina},
      {"observar", &Preferencias::observar},
      {"privacidad", &Preferencias::privacidad},
      {"portapapeles", &Preferencias::portapapeles},
      {"sonido", &Preferencias::sonido}};
  for (auto [clave, campo] : booleanos) {
    auto valor = objeto->booleano(clave);
    if (!valor) return std::unexpected(valor.error());
    p.*campo = *valor;
  }
  return p;
}

}  // namespace zv

std::size_t std::hash<zv::Preferencias>::operator()(const zv::Preferencias& p) const noexcept {
  // Field by field, in order.
  std::size_t h = 0;
  // Mixing in the shifted running value makes the position count, so the same flags set on
  // different fields normally give different hashes.
  auto mezclar = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mezclar(static_cast<std::size_t>(p.color));
  mezclar(p.cuadrosMaximos);
  mezclar(p.anchoDeBandaMaximoKbps);
  for (bool b : {p.pantallaVirtual, p.retina, p.observar, p.privacidad, p.portapapeles, p.sonido}) mezclar(b);
  return h;
}
