#include "Nucleo/Red/SalaDeEspera.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Red/Extremo.h"

namespace zv {

namespace pl = plataforma;

namespace {

// One machine, one group: an IPv4 address, or the /64 network of an IPv6
// one, where a single machine may take any number of addresses.
std::string grupoDe(const std::string& direccion) {
  auto bytes = pl::bytesDeDireccion(direccion);
  if (!bytes) return direccion;
  if (bytes->size() == 16) bytes->resize(8);
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

SalaDeEspera::~SalaDeEspera() {
  for (const auto& e : entradas_) pl::Reloj::cancelar(e.plazo);
}

void SalaDeEspera::entra(const std::shared_ptr<Canal>& canal) {
  auto grupo = grupoDe(canal->direccionRemota());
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
      for (auto it = entradas_.begin(); it != entradas_.end();) {
        const auto esta = it++;
        if (esta->canal.expired()) sinUso.push_back(quitar(esta));
      }
      ++porGrupo_[grupo];
      entradas_.push_back({canal, std::move(grupo), id});
      if (entradas_.size() > capacidad) {
        const auto it = quienCede();
        cede = it->canal.lock();
        sinUso.push_back(quitar(it));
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

std::list<SalaDeEspera::Entrada>::iterator SalaDeEspera::quienCede() {
  std::size_t mas = 0;
  for (const auto& [_, n] : porGrupo_) mas = std::max(mas, n);
  return std::ranges::find_if(entradas_, [&](const Entrada& e) { return porGrupo_[e.grupo] == mas; });
}

pl::IdTemporizador SalaDeEspera::quitar(std::list<Entrada>::const_iterator it) {
  if (const auto g = porGrupo_.find(it->grupo); g != porGrupo_.end() && --g->second == 0) porGrupo_.erase(g);
  const auto plazoDeLaEntrada = it->plazo;
  entradas_.erase(it);
  return plazoDeLaEntrada;
}

namespace {
// The same Canal, even once it is gone: a weak pointer keeps its control
// block, so no later Canal can share it.
bool mismo(const std::weak_ptr<Canal>& a, const std::shared_ptr<Canal>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}
}  // namespace

std::list<SalaDeEspera::Entrada>::const_iterator SalaDeEspera::buscar(const std::shared_ptr<Canal>& canal) const {
  return std::ranges::find_if(entradas_, [&](const Entrada& e) { return mismo(e.canal, canal); });
}

bool SalaDeEspera::espera(const std::shared_ptr<Canal>& canal) const {
  std::lock_guard bloqueo(candado_);
  return buscar(canal) != entradas_.end();
}

bool SalaDeEspera::sale(const std::shared_ptr<Canal>& canal) {
  pl::IdTemporizador plazoDeLaEntrada;
  {
    std::lock_guard bloqueo(candado_);
    const auto it = buscar(canal);
    if (it == entradas_.end()) return false;
    plazoDeLaEntrada = quitar(it);
  }
  pl::Reloj::cancelar(plazoDeLaEntrada);
  return true;
}

std::size_t SalaDeEspera::cuantos() const {
  std::lock_guard bloqueo(candado_);
  return static_cast<std::size_t>(
      std::ranges::count_if(entradas_, [](const Entrada& e) { return !e.canal.expired(); }));
}

void SalaDeEspera::vaciar() {
  std::list<Entrada> todas;
  {
    std::lock_guard bloqueo(candado_);
    vaciada_ = true;
    todas.swap(entradas_);
    porGrupo_.clear();
  }
  for (const auto& e : todas) {
    pl::Reloj::cancelar(e.plazo);
    if (auto c = e.canal.lock()) c->cerrar();
  }
}

}  // namespace zv
