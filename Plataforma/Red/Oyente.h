#pragma once
// NWListener: a TCP listener with the framing and TCP options of its
// parameters, optionally advertised as a Bonjour (DNS-SD) service.
//
// The constructor makes the socket (and throws ErrorDeRed when it cannot);
// iniciar() binds and listens on the given port of every address (IPv6 and
// IPv4), reports listo or fallido on the owner's serial queue, hands each
// accepted connection, not started, to the new-connection handler there,
// and registers the service. Without a reachable Avahi daemon the listener
// still serves TCP, and the service is registered once the daemon is back;
// the owner hears where the advertisement stands each time that changes.
// When the process or the system runs out of descriptors or memory, it
// reports esperando with the error once, tries again every 0.1 s, and
// reports listo again once it accepts a connection a second after the last
// such failure; an error of one connection being accepted is skipped.
// While 16 accepted connections wait for the owner's queue to take them,
// it accepts no more: the rest wait in the system's backlog, where they
// cost the process nothing. cancelar() stops listening, withdraws the
// service and reports cancelado once. Members may be called from any
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Red/Conexion.h"
#include "Plataforma/Red/ErrorDeRed.h"
#include "Plataforma/Red/Parametros.h"

namespace zv::plataforma {

struct EstadoDeOyente {
  enum class Caso { configurando, esperando, listo, fallido, cancelado };
  Caso caso = Caso::configurando;
  std::optional<ErrorDeRed> error;  // with esperando and fallido

  bool operator==(const EstadoDeOyente&) const = default;
};

// NWListener.Service: what to advertise. An empty domain is the default
// one. There is no TXT record.
struct ServicioDeOyente {
  std::string nombre;
  std::string tipo;
  std::string dominio;
};

// Where the advertisement stands: registered under `nombre` (the name in
// use, after any rename), or not advertised, for the name service's
// `motivo`.
struct AnuncioDeOyente {
  std::optional<std::string> nombre;
  std::string motivo;

  bool operator==(const AnuncioDeOyente&) const = default;
};

class Oyente {
 public:
  using ManejadorDeEstado = std::function<void(const EstadoDeOyente&)>;
  using ManejadorDeConexion = std::function<void(std::shared_ptr<Conexion>)>;
  using ManejadorDeAnuncio = std::function<void(const AnuncioDeOyente&)>;

  // Port 0 takes any free port (see puerto()).
  Oyente(Parametros parametros, std::uint16_t puerto);
  ~Oyente();
  Oyente(const Oyente&) = delete;
  Oyente& operator=(const Oyente&) = delete;

  // Before iniciar().
  void fijarServicio(ServicioDeOyente servicio);
  void fijarManejadorDeEstado(ManejadorDeEstado manejador);
  void fijarManejadorDeConexion(ManejadorDeConexion manejador);
  // Called on the owner's queue each time the advertisement's standing
  // changes: registered, or under a new name, or no longer (or not at all)
  // advertised. Never twice in a row for one standing: not advertised is
  // one, whatever the reason. Nothing after cancelar(), once cancelado has
  // been reported, even when the advertisement is made or fails later.
  void fijarManejadorDeAnuncio(ManejadorDeAnuncio manejador);

  void iniciar(ColaSerial cola);
  void cancelar();

  // The port it listens on, once listo.
  std::optional<std::uint16_t> puerto() const;
  // The advertised name once registered (after any rename), else absent.
  std::optional<std::string> nombreAnunciado() const;

  // While set, a new listener cannot be made and throws this POSIX error,
  // as when the process has no socket left (tests).
  static void fijarFalloAlCrear(std::optional<int> codigo);

  struct Interno;

 private:
  std::shared_ptr<Interno> i_;
};

}  // namespace zv::plataforma
