/*
 * Keeps the waiting connections in nested ordered indexes, by network, then address, then arrival,
 * so that the one to give way is found without walking the room. Each level has a set of turns
 * sorted by who yields first, and sitios_ leads from a connection back to its place; poner and
 * quitar keep them all in step. The public methods change the indexes under the lock, carry out
 * the timers and connections affected, and cancel or close them once it is released.
 */
#include "Nucleo/Red/SalaDeEspera.h"

#include <asio/post.hpp>
#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Procesos/Memoria.h"
#include "Plataforma/Red/Extremo.h"

namespace zv {

namespace pl = plataforma;

std::size_t SalaDeEspera::plazasPara(std::uint64_t limiteDeDescriptores) {
  // Compared before subtracting, since the unsigned difference would wrap around. A limit of 200
  // gives 16 places, 256 gives 64 and 4,096 gives 2,048.
  if (limiteDeDescriptores < reservaDeDescriptores + plazasMinimas) return plazasMinimas;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(plazasMaximas, limiteDeDescriptores - reservaDeDescriptores));
}

namespace {

struct Origen {
  std::string red;
  std::string direccion;
};

// An address and its network: an IPv4 address is its own; an IPv6 one
// belongs to its /64.
Origen origenDe(const std::string& remota) {
  const auto bytes = pl::bytesDeDireccion(remota);
  // An address that cannot be parsed is its own network, keyed by its text; the others are keyed
  // by their raw bytes.
  if (!bytes) return {remota, remota};
  std::string direccion(bytes->begin(), bytes->end());
  return {bytes->size() == 16 ? direccion.substr(0, 8) : direccion, direccion};
}

}  // namespace

bool SalaDeEspera::Turno::operator<(const Turno& otro) const {
  // `cuantos` is swapped between the two sides, so the larger count sorts first, while the smaller
  // `primero` does: {5, 9} comes before {3, 1}, and {3, 1} before {3, 4}.
  return std::tie(otro.cuantos, primero, clave) < std::tie(cuantos, otro.primero, otro.clave);
}

SalaDeEspera::SalaDeEspera(std::size_t plazas) : plazas_(std::max<std::size_t>(plazas, 1)) {}

// Needs no lock: the timers hold the room weakly, so none can be using it now. The connections are
// not closed here; vaciar() does that.
SalaDeEspera::~SalaDeEspera() {
  for (const auto& [_, red] : redes_)
    for (const auto& [_, direccion] : red.direcciones)
      for (const auto& [_, lugar] : direccion) pl::Reloj::cancelar(lugar.plazo);
}

void SalaDeEspera::poner(const std::shared_ptr<Canal>& canal, Sitio sitio, pl::IdTemporizador plazo) {
  auto& red = redes_[sitio.red];
  // A turn is found by its values, so it must go before the counts change and return afterwards
  // with the new ones. The network's turn goes first because it is built from the first turn among
  // its addresses, which the next steps alter.
  if (red.cuantos > 0) turnos_.erase({red.cuantos, red.turnos.begin()->primero, sitio.red});
  auto& direccion = red.direcciones[sitio.direccion];
  if (!direccion.empty()) red.turnos.erase({direccion.size(), direccion.begin()->first, sitio.direccion});
  direccion.emplace(sitio.orden, Lugar{canal, plazo});
  ++red.cuantos;
  red.turnos.insert({direccion.size(), direccion.begin()->first, sitio.direccion});
  turnos_.insert({red.cuantos, red.turnos.begin()->primero, sitio.red});
  sitios_.emplace(canal, std::move(sitio));
  mayorDesdeQueSeVacio_ = std::max(mayorDesdeQueSeVacio_, sitios_.size());
}

SalaDeEspera::Lugar SalaDeEspera::quitar(Sitios::iterator it) {
  const Sitio& sitio = it->second;
  const auto r = redes_.find(sitio.red);
  auto& red = r->second;
  turnos_.erase({red.cuantos, red.turnos.begin()->primero, sitio.red});
  const auto d = red.direcciones.find(sitio.direccion);
  auto& direccion = d->second;
  red.turnos.erase({direccion.size(), direccion.begin()->first, sitio.direccion});
  const auto l = direccion.find(sitio.orden);
  Lugar lugar = std::move(l->second);
  direccion.erase(l);
  --red.cuantos;
  // Empty addresses and networks are erased, so whatever remains in the indexes has an oldest
  // connection and a first turn to read.
  if (direccion.empty()) {
    red.direcciones.erase(d);
  } else {
    red.turnos.insert({direccion.size(), direccion.begin()->first, sitio.direccion});
  }
  if (red.cuantos == 0) {
    redes_.erase(r);
  } else {
    turnos_.insert({red.cuantos, red.turnos.begin()->primero, sitio.red});
  }
  // Last, because `sitio` refers into this entry and is read up to here.
  sitios_.erase(it);
  return lugar;
}

// The room must not be empty. If one network holds 5, as 3 and 2 by address, and another holds 4,
// the oldest of the 3 gives way.
SalaDeEspera::Sitios::iterator SalaDeEspera::quienCede() {
  const auto& red = redes_.find(turnos_.begin()->clave)->second;
  const auto& direccion = red.direcciones.find(red.turnos.begin()->clave)->second;
  // The map orders weak pointers by owner, so a connection already let go of is still found.
  return sitios_.find(direccion.begin()->second.canal);
}

std::vector<pl::IdTemporizador> SalaDeEspera::barrerSoltados() {
  std::vector<pl::IdTemporizador> plazos;
  for (auto it = sitios_.begin(); it != sitios_.end();) {
    // Advanced first, as quitar erases the entry it is given.
    const auto esta = it++;
    if (esta->first.expired()) plazos.push_back(quitar(esta).plazo);
  }
  llegadasAlBarrer_ = llegadas_;
  return plazos;
}

bool SalaDeEspera::seVaciaTrasUnGentio() {
  if (!sitios_.empty()) return false;
  // Starts again at each emptying, crowd or not, so small groups with an empty room between them
  // do not add up.
  return std::exchange(mayorDesdeQueSeVacio_, 0) >= gentio;
}

void SalaDeEspera::devolverMemoria() {
  asio::post(pl::grupo(), [] { pl::devolverMemoriaLibre(); });
}

void SalaDeEspera::entra(const std::shared_ptr<Canal>& canal) {
  auto origen = origenDe(canal->direccionRemota());
  // The timer keeps neither the room nor the connection alive. It closes the connection only if
  // sale() says it was still waiting, so one that has already left the room is not cut off by a
  // late timer.
  const auto id = pl::Reloj::programarEn(plazo, pl::grupo(),
                                          [sala = weak_from_this(), debil = std::weak_ptr<Canal>(canal)] {
                                            auto s = sala.lock();
                                            auto c = debil.lock();
                                            if (s && c && s->sale(c)) c->cerrar();
                                          });
  std::shared_ptr<Canal> cede;
  std::vector<pl::IdTemporizador> sinUso;
  bool cerrada = false;
  {
    std::lock_guard bloqueo(candado_);
    if (vaciada_) {
      cerrada = true;
    } else {
      poner(canal, {std::move(origen.red), std::move(origen.direccion), llegadas_++}, id);
      // Connections let go of are looked for only when the room is full,
      // and then after a sixteenth of its places' arrivals at the soonest,
      // so that under a flood each arrival pays a few steps for it.
      if (sitios_.size() > plazas_ && llegadas_ - llegadasAlBarrer_ >= std::max<std::size_t>(plazas_ / 16, 1))
        sinUso = barrerSoltados();
      // One removal is enough, since each arrival adds one. The newcomer counts towards its
      // network and address but, being the latest, is never the one chosen.
      if (sitios_.size() > plazas_) {
        auto lugar = quitar(quienCede());
        sinUso.push_back(lugar.plazo);
        // Null when its owner has let go of it; there is then nothing to close.
        cede = lugar.canal.lock();
      }
    }
  }
  for (const auto t : sinUso) pl::Reloj::cancelar(t);
  if (cerrada) {
    pl::Reloj::cancelar(id);
    canal->cerrar();
  }
  if (cede) cede->cerrar();
}

bool SalaDeEspera::espera(const std::shared_ptr<Canal>& canal) const {
  std::lock_guard bloqueo(candado_);
  return sitios_.contains(canal);
}

// The lock lets just one caller get true for a waiting connection, which settles a race between
// its greeting and its timer.
bool SalaDeEspera::sale(const std::shared_ptr<Canal>& canal) {
  pl::IdTemporizador plazoDelLugar;
  bool devolver;
  {
    std::lock_guard bloqueo(candado_);
    const auto it = sitios_.find(canal);
    if (it == sitios_.end()) return false;
    plazoDelLugar = quitar(it).plazo;
    devolver = seVaciaTrasUnGentio();
  }
  pl::Reloj::cancelar(plazoDelLugar);
  if (devolver) devolverMemoria();
  return true;
}

std::size_t SalaDeEspera::cuantos() const {
  std::lock_guard bloqueo(candado_);
  // Those let go of but not yet swept are left out, so this can be less than the places taken.
  return static_cast<std::size_t>(std::ranges::count_if(sitios_, [](const auto& s) { return !s.first.expired(); }));
}

void SalaDeEspera::vaciar() {
  std::map<std::string, Red> todas;
  bool devolver;
  {
    std::lock_guard bloqueo(candado_);
    // Set in the same locked stretch that takes the places out: a connection entering at that
    // moment is either among those closed below or turned away by entra().
    vaciada_ = true;
    todas.swap(redes_);
    turnos_.clear();
    sitios_.clear();
    // Asked after sitios_ is cleared, which is what it looks at to tell an empty room.
    devolver = seVaciaTrasUnGentio();
  }
  for (const auto& [_, red] : todas)
    for (const auto& [_, direccion] : red.direcciones)
      for (const auto& [_, lugar] : direccion) {
        pl::Reloj::cancelar(lugar.plazo);
        if (auto c = lugar.canal.lock()) c->cerrar();
      }
  if (devolver) devolverMemoria();
}

}  // namespace zv
