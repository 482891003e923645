#pragma once
// The host's front door: a TCP listener on the signalling port, advertised
// over Bonjour, that hands every accepted connection on as a Canal. Each
// joins the waiting room `sala` as it is accepted, before it is handed on,
// and stays there until the server lets it out at its greeting; the room's
// rules for strangers are told in SalaDeEspera.h.
//
// Created (not listening) -> iniciar() -> escuchando once ready ->
// detener() -> cancelled, stream finished. A failure after start yields
// fallo and leaves the stream open until detener(). A spell without
// descriptors or memory is no failure: the listener keeps accepting once
// they are back, and the log gets one line for it. The log also says, once
// per change, whether the Mac is advertised on the local network and under
// which name, or why not. Not restarted: a new Escucha is built instead.
// Listener callbacks run on its own serial queue and only feed the stream;
// iniciar() and detener() come from the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Nucleo/Red/Canal.h"
#include "Nucleo/Red/SalaDeEspera.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Concurrencia/Flujo.h"
#include "Plataforma/Red/ErrorDeRed.h"
#include "Plataforma/Red/Oyente.h"

namespace zv {

// The service type hosts advertise and viewers browse for.
inline constexpr std::string_view servicioBonjour = "_zv-veltan._tcp";

class Escucha {
 public:
  struct Evento {
    // A viewer connected; its Canal has not been started.
    struct Visor {
      std::shared_ptr<Canal> canal;
      bool operator==(const Visor&) const = default;
    };
    // The listener failed; the error's description, and the error itself
    // when the platform gave one.
    struct Fallo {
      std::string descripcion;
      std::optional<plataforma::ErrorDeRed> error = std::nullopt;
      bool operator==(const Fallo&) const = default;
    };
    // Up and advertising.
    struct Escuchando {
      bool operator==(const Escuchando&) const = default;
    };

    Evento(Visor v) : caso(std::move(v)) {}
    Evento(Fallo f) : caso(std::move(f)) {}
    Evento(Escuchando e) : caso(e) {}

    template <class C>
    const C* como() const noexcept {
      return std::get_if<C>(&caso);
    }
    bool operator==(const Evento&) const = default;

    std::variant<Visor, Fallo, Escuchando> caso;
  };

  // Throws plataforma::ErrorDeRed, unchanged, when the listener cannot be
  // created; no Escucha exists then. Does not start listening. The room has
  // `plazas` places, by default as many as the process's descriptor limit
  // allows (SalaDeEspera::plazasPara).
  Escucha(std::string nombre, std::uint16_t puerto, std::optional<std::size_t> plazas = std::nullopt);
  // Stops what detener() would, should the owner not have.
  ~Escucha();
  Escucha(const Escucha&) = delete;
  Escucha& operator=(const Escucha&) = delete;

  // Once.
  void iniciar();
  // Cancels the listener (withdrawing the advertisement) and finishes the
  // stream; what was yielded before is still delivered. The connections
  // still in the waiting room are closed.
  void detener();

  // What the server asks of the waiting room: whether a connection still
  // waits; that it waits no more (true when it did); how many wait.
  bool espera(const std::shared_ptr<Canal>& canal) const { return sala->espera(canal); }
  bool sale(const std::shared_ptr<Canal>& canal) { return sala->sale(canal); }
  std::size_t sinPresentarse() const { return sala->cuantos(); }
  // The port it listens on, once it does.
  std::optional<std::uint16_t> puerto() const { return listener->puerto(); }

  // One consumer (the server); finishes only through detener().
  plataforma::Flujo<Evento> eventos;
  plataforma::Flujo<Evento>::Continuacion continuacion;
  const std::shared_ptr<plataforma::Oyente> listener;
  const plataforma::ColaSerial cola;
  const std::shared_ptr<SalaDeEspera> sala;

 private:
  Escucha(std::string nombre, std::uint16_t puerto, std::size_t plazas,
          std::pair<plataforma::Flujo<Evento>, plataforma::Flujo<Evento>::Continuacion> flujo);
};

}  // namespace zv
