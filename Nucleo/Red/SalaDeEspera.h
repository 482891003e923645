#pragma once
// The waiting room of the host's front door: the connections the listener
// has accepted that have not yet shown they know the pairing code. This is
// where the door's rules for strangers are told.
//
// - Each is counted from the moment it is accepted, before anything else is
//   done with it, until the server sees a valid greeting on it (sale()).
// - It waits at most `plazo`, then it is closed.
// - At most `plazas()` wait at once. The places follow the descriptors the
//   process may hold (plazasPara): a waiting connection holds one, and
//   `reservaDeDescriptores` stay for the rest of the host. Under a flood of
//   R connections a second that cannot be told from a viewer, a waiting
//   connection lives about plazas()/R seconds: with 2,048 places and 1,500
//   a second, over a second, enough for a greeting sent late or sent again.
// - When one more comes to a full room, a waiting one gives way: of the
//   network that holds the most (an IPv4 address, or an IPv6 /64 network,
//   where one machine may take any number of addresses), the address that
//   holds the most, and of that address the oldest. So a flood from one
//   machine closes its own connections rather than everybody's, and a
//   flood from one address of a network closes its own rather than those of
//   the other machines of that network (on a LAN every device shares its
//   /64, and every link-local address fe80::/64). Among equals the oldest
//   gives way: it has had the longest wait, and nobody's is cut shorter
//   than the room's turnover.
// - A connection given way, out of time or still waiting at vaciar() is
//   closed with Canal::cerrar().
// - The room holds its connections weakly: one whose Canal its owner has
//   let go of waits no more and takes no place.
// - When it empties after holding a crowd (`gentio` at once), the memory
//   they held is handed back to the system, on the shared pool.
//
// The server adds one rule of its own: a stranger may announce frames of
// at most Servidor::longitudSinPresentarse.
//
// Thread-safe; any thread. Nothing is called while its lock is held.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Nucleo/Red/Canal.h"
#include "Plataforma/Concurrencia/Reloj.h"

namespace zv {

class SalaDeEspera : public std::enable_shared_from_this<SalaDeEspera> {
 public:
  // A greeting is a few hundred bytes and comes at once.
  static constexpr std::chrono::seconds plazo{10};
  // Descriptors left to the rest of the host: its log, its launch socket,
  // the listener, the sessions with their WebRTC sockets, the offers still
  // waiting for their answer. Under a limit of 256, 64 places.
  static constexpr std::uint64_t reservaDeDescriptores = 192;
  // However low the limit, a few viewers may wait.
  static constexpr std::size_t plazasMinimas = 16;
  // Past this, more places only cost memory for floods the host could not
  // accept anyway. A waiting connection costs some 14 KiB (its connection
  // and framer, its Canal, its handshake; no read buffer between reads),
  // and one that stops inside a frame what it sent of it besides, at most
  // Servidor::longitudSinPresentarse: a full room of silent strangers holds
  // some 27 MiB, one of strangers stalled one byte short of their largest
  // frame some 60 MiB.
  static constexpr std::size_t plazasMaximas = 2048;
  // How many waiting at once make a crowd whose memory is worth handing
  // back once the room has emptied.
  static constexpr std::size_t gentio = 256;

  // The places for a process that may hold `limiteDeDescriptores`.
  static std::size_t plazasPara(std::uint64_t limiteDeDescriptores);

  static std::shared_ptr<SalaDeEspera> crear(std::size_t plazas) {
    return std::shared_ptr<SalaDeEspera>(new SalaDeEspera(plazas));
  }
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
  std::size_t plazas() const { return plazas_; }
  // Closes every one waiting, and every one that comes later.
  void vaciar();

 private:
  explicit SalaDeEspera(std::size_t plazas);

  struct Lugar {
    std::weak_ptr<Canal> canal;
    plataforma::IdTemporizador plazo;
  };
  // Who gives way first among networks, or among the addresses of one:
  // the one holding the most, then the one whose oldest came first.
  struct Turno {
    std::size_t cuantos;
    std::uint64_t primero;
    std::string clave;
    bool operator<(const Turno& otro) const;
  };
  // One address's waiting connections by order of arrival.
  using Direccion = std::map<std::uint64_t, Lugar>;
  struct Red {
    std::size_t cuantos = 0;
    std::map<std::string, Direccion> direcciones;
    std::set<Turno> turnos;
  };
  // Where a waiting connection is.
  struct Sitio {
    std::string red;
    std::string direccion;
    std::uint64_t orden;
  };

  using Sitios = std::map<std::weak_ptr<Canal>, Sitio, std::owner_less<>>;

  // Under the lock, all of them.
  void poner(const std::shared_ptr<Canal>& canal, Sitio sitio, plataforma::IdTemporizador plazo);
  Lugar quitar(Sitios::iterator it);
  Sitios::iterator quienCede();
  // Frees the places of connections whose owners let them go; their
  // timers, to cancel once the lock is released.
  std::vector<plataforma::IdTemporizador> barrerSoltados();
  // Under the lock: whether the room is now empty after a crowd; it starts
  // counting the next one.
  bool seVaciaTrasUnGentio();
  // Once the lock is released.
  static void devolverMemoria();

  const std::size_t plazas_;
  mutable std::mutex candado_;
  std::map<std::string, Red> redes_;
  std::set<Turno> turnos_;
  Sitios sitios_;
  std::uint64_t llegadas_ = 0;
  std::uint64_t llegadasAlBarrer_ = 0;
  // The most that waited at once since the room was last empty.
  std::size_t mayorDesdeQueSeVacio_ = 0;
  bool vaciada_ = false;
};

}  // namespace zv
