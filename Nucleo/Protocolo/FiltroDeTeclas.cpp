#include "Nucleo/Protocolo/FiltroDeTeclas.h"

#include <algorithm>
#include <array>

namespace zv {
namespace {

// The kinds in the order the presses of a target's modifiers go out, each
// with its left-hand usage.
constexpr std::array<std::pair<Modificadores, std::uint16_t>, 4> tiposEnOrden = {{
    {Modificadores::control, 224},
    {Modificadores::mayusculas, 225},
    {Modificadores::opcion, 226},
    {Modificadores::comando, 227},
}};

EventoDeTecla evento(std::uint16_t codigo, bool presionada, Modificadores m) { return {codigo, presionada, m}; }

}  // namespace

FiltroDeTeclas::FiltroDeTeclas(const std::vector<ConversionDeTeclas>& conversiones,
                               const std::vector<ConversionDeClic>& clics, bool esperarModificadores) {
  if (esperarModificadores) diferidos_ = Modificadores{Modificadores::opcion, Modificadores::comando};
  for (const auto& c : conversiones) {
    conversiones_.try_emplace(c.de, c.a);
    diferidos_.insertar(c.de.modificadores);
  }
  for (const auto& c : clics) {
    if (c.modificadores.vacio()) continue;
    clics_.try_emplace(c.modificadores, c.destino);
    diferidos_.insertar(c.modificadores);
  }
}

std::optional<Modificadores> FiltroDeTeclas::tipo(std::uint16_t codigo) {
  switch (codigo) {
    case 224:
    case 228:
      return Modificadores::control;
    case 225:
    case 229:
      return Modificadores::mayusculas;
    case 226:
    case 230:
      return Modificadores::opcion;
    case 227:
    case 231:
      return Modificadores::comando;
    default:
      return std::nullopt;
  }
}

void FiltroDeTeclas::enviarPresion(std::uint16_t u, Modificadores m, std::vector<EventoDeTecla>& eventos) {
  ++veltans_[u];
  enviados_[u] = {u};
  eventos.push_back(evento(u, true, m));
}

void FiltroDeTeclas::soltarEnviado(std::uint16_t u, Modificadores m, std::vector<EventoDeTecla>& eventos) {
  auto it = veltans_.find(u);
  const std::int64_t n = it == veltans_.end() ? 1 : it->second;
  if (n <= 1) {
    if (it != veltans_.end()) veltans_.erase(it);
    eventos.push_back(evento(u, false, m));
  } else {
    it->second = n - 1;
  }
}

void FiltroDeTeclas::soltarConvertida(std::uint16_t codigo, std::vector<EventoDeTecla>& eventos) {
  auto nodo = convertidas_.extract(codigo);
  if (nodo.empty()) return;
  const auto& c = nodo.mapped();
  eventos.push_back(evento(c.combinacion.codigoHID, false, c.combinacion.modificadores));
  for (auto u : c.extras) soltarEnviado(u, Modificadores(), eventos);
}

std::vector<EventoDeTecla> FiltroDeTeclas::modificador(std::uint16_t codigo, bool presionada,
                                                       Modificadores modificadores) {
  const auto k = tipo(codigo);
  if (!k) return {};
  std::vector<EventoDeTecla> eventos;
  if (presionada) {
    // A repeated key-down of a key already down changes nothing: counting
    // it would leave the modifier pressed on the host after the one release.
    if (!fisicosAbajo_.insert(codigo).second) return {};
    if (!diferidos_.contiene(*k)) {
      enviarPresion(codigo, modificadores, eventos);
    } else if (std::find(retenidos_.begin(), retenidos_.end(), codigo) == retenidos_.end()) {
      retenidos_.push_back(codigo);
    }
    return eventos;
  }

  fisicosAbajo_.erase(codigo);
  if (auto it = std::find(retenidos_.begin(), retenidos_.end(), codigo); it != retenidos_.end()) {
    // Held with nothing in between: the modifier alone, as a tap.
    retenidos_.erase(it);
    return {evento(codigo, true, modificadores | *k), evento(codigo, false, modificadores)};
  }
  std::vector<std::uint16_t> lista{codigo};
  if (auto nodo = enviados_.extract(codigo); !nodo.empty()) {
    if (nodo.mapped().empty()) return {};  // its press was discarded
    lista = std::move(nodo.mapped());
  }
  for (auto u : lista) soltarEnviado(u, modificadores, eventos);
  return eventos;
}

std::vector<EventoDeTecla> FiltroDeTeclas::tecla(std::uint16_t codigo, bool presionada, Modificadores modificadores) {
  std::vector<EventoDeTecla> eventos;
  if (!presionada) {
    if (convertidas_.contains(codigo)) {
      soltarConvertida(codigo, eventos);
    } else {
      directas_.erase(codigo);
      eventos.push_back(evento(codigo, false, modificadores));
    }
    return eventos;
  }

  auto conversion = conversiones_.find(CombinacionDeTeclas{codigo, modificadores});
  if (conversion == conversiones_.end()) {
    // A key whose earlier press went out converted (still down, now with
    // other modifiers) lets go of that conversion first, so its target and
    // modifiers do not stay pressed on the host.
    soltarConvertida(codigo, eventos);
    auto presiones = vaciar(modificadores);
    eventos.insert(eventos.end(), presiones.begin(), presiones.end());
    eventos.push_back(evento(codigo, true, modificadores));
    directas_.insert(codigo);
    return eventos;
  }

  const CombinacionDeTeclas t = conversion->second;
  descartarRetenidos();
  // The same physical key pressed again before its release (auto-repeat, or
  // modifiers changed while it is held): a plain press of it is let go, a
  // different earlier target is released, and the earlier counts stay with
  // this entry so that the one release frees them all.
  if (directas_.erase(codigo)) eventos.push_back(evento(codigo, false, modificadores));
  std::vector<std::uint16_t> anteriores;
  if (auto nodo = convertidas_.extract(codigo); !nodo.empty()) {
    const auto& antes = nodo.mapped().combinacion;
    if (antes.codigoHID != t.codigoHID) eventos.push_back(evento(antes.codigoHID, false, antes.modificadores));
    anteriores = std::move(nodo.mapped().extras);
  }

  std::vector<std::uint16_t> extras;
  for (const auto& [clase, izquierda] : tiposEnOrden) {
    if (!t.modificadores.contiene(clase)) continue;
    const bool yaHabia =
        std::any_of(veltans_.begin(), veltans_.end(), [clase](const auto& e) { return tipo(e.first) == clase; });
    ++veltans_[izquierda];
    extras.push_back(izquierda);
    if (!yaHabia) eventos.push_back(evento(izquierda, true, t.modificadores));
  }
  eventos.push_back(evento(t.codigoHID, true, t.modificadores));
  extras.insert(extras.end(), anteriores.begin(), anteriores.end());
  convertidas_[codigo] = Convertida{t, std::move(extras)};
  return eventos;
}

FiltroDeTeclas::ResultadoDeClic FiltroDeTeclas::clic(Modificadores modificadores, bool convertir) {
  if (convertir) {
    if (auto it = clics_.find(modificadores); it != clics_.end()) {
      descartarRetenidos();
      return {it->second, {}};
    }
  }
  return {std::nullopt, vaciar(modificadores)};
}

std::vector<EventoDeTecla> FiltroDeTeclas::vaciar(Modificadores modificadores) {
  std::vector<EventoDeTecla> eventos;
  for (auto u : retenidos_) enviarPresion(u, modificadores, eventos);
  retenidos_.clear();
  return eventos;
}

void FiltroDeTeclas::descartarRetenidos() {
  for (auto u : retenidos_) enviados_[u].clear();
  retenidos_.clear();
}

std::vector<EventoDeTecla> FiltroDeTeclas::soltarTodo() {
  std::vector<EventoDeTecla> eventos;
  std::set<std::uint16_t> soltadas;
  for (const auto& [codigo, c] : convertidas_) {
    eventos.push_back(evento(c.combinacion.codigoHID, false, Modificadores()));
    soltadas.insert(c.combinacion.codigoHID);
  }
  // Plain keys whose press went out stay down on the host otherwise; they
  // go before the modifiers, as fingers would lift.
  for (auto u : directas_)
    if (soltadas.insert(u).second) eventos.push_back(evento(u, false, Modificadores()));
  for (const auto& [u, n] : veltans_)
    if (soltadas.insert(u).second) eventos.push_back(evento(u, false, Modificadores()));
  convertidas_.clear();
  veltans_.clear();
  enviados_.clear();
  retenidos_.clear();
  fisicosAbajo_.clear();
  directas_.clear();
  return eventos;
}

bool FiltroDeTeclas::convierte(std::uint16_t codigo, Modificadores modificadores) const {
  return conversiones_.contains(CombinacionDeTeclas{codigo, modificadores});
}

}  // namespace zv
