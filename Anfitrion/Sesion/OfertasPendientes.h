#pragma once
// The offers of a server whose answers have not come, across all its
// connections: at most `capacidad` sessions made for them at once, so that a
// peer that greets again and again (or a viewer that reconnects in a loop)
// cannot hold every descriptor and thread of the host. A connection takes a
// turn before it makes a session, and holds a place while the session
// exists. When more turns are held than there are places, the oldest gives
// way: its `ceder` closes its connection, and its handshake then closes its
// session and gives the place back. A turn waits for a place until one is
// given back; turns are served oldest first.
//
// Threads: any; esperarSitio() is awaited by a task, which is woken when
// cancelled. The lock is never held while calling `ceder`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "Plataforma/Concurrencia/Asincrono.h"

namespace zv {

class OfertasPendientes {
 public:
  explicit OfertasPendientes(std::size_t capacidad) : capacidad_(capacidad) {}
  OfertasPendientes(const OfertasPendientes&) = delete;
  OfertasPendientes& operator=(const OfertasPendientes&) = delete;

  // A new turn, the newest of all.
  std::uint64_t tomar(std::function<void()> ceder);
  // Until the turn holds a place: true then (at once when it already holds
  // one), false when it has given way or its task was cancelled first.
  plataforma::Asincrono<bool> esperarSitio(std::uint64_t turno);
  // Gives the turn back, and its place with it; false when it had given way.
  bool soltar(std::uint64_t turno);

  // Turns that have not given way.
  std::size_t vigentes() const;
  // Places held, by turns that have given way too until they are given back.
  std::size_t ocupados() const;

 private:
  struct Turno {
    std::function<void()> ceder;
    bool cedido = false;
    bool conSitio = false;
    std::optional<plataforma::Continuacion<bool>> espera;
  };

  // Under `candado_`: the place just given back goes to the oldest turn
  // waiting for one.
  void concederSitio();

  const std::size_t capacidad_;
  mutable std::mutex candado_;
  std::uint64_t siguiente_ = 0;
  std::size_t vigentes_ = 0;
  std::size_t ocupados_ = 0;
  // Oldest first. A turn that gave way stays only while it holds a place.
  std::map<std::uint64_t, Turno> turnos_;
};

}  // namespace zv
