/*
 * Builds the table of PC-style key conversions and turns a stored profile choice into settings.
 * The table feeds integradoWindows, which resolver hands out for the windows choice and, on a
 * Windows host, for automatico. Both shared values are built on first use and then only read.
 */
#include "Nucleo/Protocolo/PerfilesDeTeclas.h"

#include "Nucleo/Protocolo/TeclaHID.h"

namespace zv::PerfilesDeTeclas {
namespace {

std::vector<ConversionDeTeclas> construirConversionesDeWindows() {
  using M = Modificadores;
  std::vector<ConversionDeTeclas> lista;
  auto agregar = [&lista](std::uint16_t de, M conDe, std::uint16_t a, M conA) {
    lista.emplace_back(CombinacionDeTeclas{de, conDe}, CombinacionDeTeclas{a, conA});
  };

  // Command and a letter, digit or punctuation key: Control and the same key.
  // Q is left out: Command+Q closes the window instead.
  constexpr std::uint16_t q = 20;
  std::vector<std::uint16_t> teclas;
  for (std::uint16_t u = 4; u <= 39; ++u) teclas.push_back(u);
  for (std::uint16_t u : {45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56}) teclas.push_back(u);
  // The 36 keys of the range and the 11 listed ones, less Q, give 46 entries; Q, the eight moves
  // and the deletion below bring the list to 56.
  for (auto u : teclas)
    if (u != q) agregar(u, M::comando, u, M::control);

  constexpr std::uint16_t f4 = 61;
  agregar(q, M::comando, f4, M::opcion);

  // Line ends and word moves, plain and extending the selection.
  constexpr std::uint16_t inicio = 74, fin = 77;
  // The extra modifier stands on both sides, so Shift survives the conversion: Command+Shift+Left
  // becomes Shift+Home and still extends the selection.
  for (M extra : {M(), M::mayusculas}) {
    agregar(TeclaHID::izquierda, M::comando | extra, inicio, extra);
    agregar(TeclaHID::derecha, M::comando | extra, fin, extra);
    agregar(TeclaHID::izquierda, M::opcion | extra, TeclaHID::izquierda, M::control | extra);
    agregar(TeclaHID::derecha, M::opcion | extra, TeclaHID::derecha, M::control | extra);
  }

  agregar(TeclaHID::borrar, M::opcion, TeclaHID::borrar, M::control);
  return lista;
}

}  // namespace

const std::vector<ConversionDeTeclas>& conversionesDeWindows() {
  // The language runs this initializer once even when threads race for the first call, and the
  // reference stays valid until the program exits.
  static const std::vector<ConversionDeTeclas> lista = construirConversionesDeWindows();
  return lista;
}

const AjustesDePerfil& integradoWindows() {
  static const AjustesDePerfil ajustes{.base = BaseDeAtajos::todoALaOtraMac,
                                       .conversionesActivas = true,
                                       .conversiones = conversionesDeWindows(),
                                       .clics = {},
                                       .atajosDeLaApp = true,
                                       .esperarModificadores = false};
  return ajustes;
}

std::string seleccion(const PerfilPropio& perfil) { return std::string(prefijoPropio) + perfil.id.texto(); }

AjustesDePerfil resolver(std::string_view eleccion, bool anfitrionWindows, const std::vector<PerfilPropio>& propios) {
  if (eleccion == todoALaOtraMac) {
    AjustesDePerfil a;
    a.base = BaseDeAtajos::todoALaOtraMac;
    return a;
  }
  if (eleccion == windows) return integradoWindows();
  if (eleccion == automatico) return anfitrionWindows ? integradoWindows() : AjustesDePerfil{};
  if (eleccion.starts_with(prefijoPropio)) {
    // A malformed id, or one that no profile in propios has, falls through to the defaults instead
    // of failing.
    if (auto id = plataforma::Uuid::desdeTexto(eleccion.substr(prefijoPropio.size()))) {
      for (const auto& p : propios)
        if (p.id == *id) return p.ajustes;
    }
  }
  // The estandar choice has no branch of its own and ends here too, together with unknown texts.
  return AjustesDePerfil{};
}

}  // namespace zv::PerfilesDeTeclas
