#pragma once
// The connections a listener has accepted that have not yet shown they know
// the pairing code. Each is counted from the moment it is accepted, before
// anything else is done with it, and waits at most `plazo`; at most
// `capacidad` wait at once. When one more comes, a waiting one gives way:
// the oldest of the address that holds the most (IPv6 addresses of one /64
// network count as one), so that a flood from one machine closes its own
// connections rather than everybody's. A connection given way or out of
// time is closed with Canal::cerrar(). The room holds its connections
// weakly: one whose Canal its owner has let go of waits no more.
//
// Thread-safe; any thread. Nothing is called while its lock is held.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Nucleo/Red/Canal.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv {

class SalaDeEspera : public std::enable_shared_from_this<SalaDeEspera> {
 public:
  // A greeting is a few hundred bytes and comes at once; 64 places let a
  // few real viewers through whatever strangers hold.
  static constexpr std::size_t capacidad = 64;
  static constexpr std::chrono::seconds plazo{10};

  static std::shared_ptr<SalaDeEspera> crear() { return std::shared_ptr<SalaDeEspera>(new SalaDeEspera); }
  ~SalaDeEspera();
  SalaDeEspera(const SalaDeEspera&) = delete;
  SalaDeEspera& operator=(const SalaDeEspera&) = delete;

  // A connection just accepted; after vaciar(), it is closed at once.
  void entra(const std::shared_ptr<Canal>& canal);
  // Whether it is still waiting.
  bool espera(const std::shared_ptr<Canal>& canal) const;
  // It has shown it knows the code, or it ended: it waits no more. True
  // when it was still waiting.
  bool sale(const std::shared_ptr<Canal>& canal);
  std::size_t cuantos() const;
  // Closes every one waiting, and every one that comes later.
  void vaciar();

 private:
  SalaDeEspera() = default;

  struct Entrada {
    std::weak_ptr<Canal> canal;
    std::string grupo;
    plataforma::IdTemporizador plazo;
  };

  // Under the lock. The entry that gives way when there are too many.
  std::list<Entrada>::iterator quienCede();
  // Under the lock: the entry of that Canal, or end.
  std::list<Entrada>::const_iterator buscar(const std::shared_ptr<Canal>& canal) const;
  // Under the lock; returns the timer to cancel once it is released.
  plataforma::IdTemporizador quitar(std::list<Entrada>::const_iterator it);

  mutable std::mutex candado_;
  std::list<Entrada> entradas_;  // oldest first
  std::unordered_map<std::string, std::size_t> porGrupo_;
  bool vaciada_ = false;
};

}  // namespace zv
