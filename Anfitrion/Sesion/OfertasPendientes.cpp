#include "Anfitrion/Sesion/OfertasPendientes.h"

#include <utility>

namespace zv {

namespace pl = plataforma;

std::uint64_t OfertasPendientes::tomar(std::function<void()> ceder) {
  std::function<void()> cede;
  std::optional<pl::Continuacion<bool>> despertar;
  std::uint64_t turno;
  {
    std::lock_guard bloqueo(candado_);
    turno = siguiente_++;
    turnos_.emplace(turno, Turno{std::move(ceder), false, false, std::nullopt});
    if (++vigentes_ > capacidad_) {
      auto viejo = turnos_.begin();
      while (viejo->second.cedido) ++viejo;
      viejo->second.cedido = true;
      --vigentes_;
      cede = std::move(viejo->second.ceder);
      despertar = std::exchange(viejo->second.espera, std::nullopt);
      // One without a place has nothing left to give back.
      if (!viejo->second.conSitio) turnos_.erase(viejo);
    }
  }
  // Given way before it is woken: woken first, its handshake could end and
  // let go of the connection `cede` closes.
  if (cede) cede();
  if (despertar) despertar->reanudar(false);
  return turno;
}

pl::Asincrono<bool> OfertasPendientes::esperarSitio(std::uint64_t turno) {
  co_return co_await pl::conContinuacion<bool>(
      [this, turno](pl::Continuacion<bool> c) {
        std::optional<bool> ya;
        {
          std::lock_guard bloqueo(candado_);
          const auto t = turnos_.find(turno);
          if (t == turnos_.end() || t->second.cedido) {
            ya = false;
          } else if (t->second.conSitio) {
            ya = true;
          } else if (ocupados_ < capacidad_) {
            // While a place is free nobody waits: one given back goes to a
            // waiting turn at once.
            t->second.conSitio = true;
            ++ocupados_;
            ya = true;
          } else {
            t->second.espera = c;
          }
        }
        if (ya) c.reanudar(*ya);
      },
      [this, turno](pl::Continuacion<bool> c) {
        {
          std::lock_guard bloqueo(candado_);
          if (const auto t = turnos_.find(turno); t != turnos_.end()) t->second.espera.reset();
        }
        c.reanudar(false);
      });
}

bool OfertasPendientes::soltar(std::uint64_t turno) {
  std::lock_guard bloqueo(candado_);
  const auto t = turnos_.find(turno);
  if (t == turnos_.end()) return false;
  const bool vigente = !t->second.cedido;
  if (vigente) --vigentes_;
  const bool conSitio = t->second.conSitio;
  turnos_.erase(t);
  if (conSitio) {
    --ocupados_;
    concederSitio();
  }
  return vigente;
}

void OfertasPendientes::concederSitio() {
  for (auto& [_, t] : turnos_) {
    if (!t.espera) continue;
    auto c = *std::exchange(t.espera, std::nullopt);
    // A task cancelled meanwhile has already been woken: the place goes on.
    if (!c.reanudar(true)) continue;
    t.conSitio = true;
    ++ocupados_;
    return;
  }
}

std::size_t OfertasPendientes::vigentes() const {
  std::lock_guard bloqueo(candado_);
  return vigentes_;
}

std::size_t OfertasPendientes::ocupados() const {
  std::lock_guard bloqueo(candado_);
  return ocupados_;
}

}  // namespace zv
