#pragma once
// The host's signalling server: every connection the listener accepts goes
// through a handshake of signed records. A valid greeting (`hola`) gets a
// WebRTC offer from a new session; the viewer's answer (`respuesta`)
// connects that session and makes it the current one, the last viewer to
// answer winning: an earlier session is told `sesionTomada` and closed
// 0.3 s later. Stale, forged and replayed records get `rechazo`, signed
// with a key made for that one record, and the connection ends. The server
// reports upward through one closure and writes no log lines of its own.
//
// Until a connection has greeted validly it is a stranger's: it may announce
// frames of at most 16 KiB, and it stays in the listener's waiting room
// under the rules told in SalaDeEspera.h. Records only the host sends
// are refused. An offer whose answer has not come within 30 s ends with its
// connection, freeing its session.
//
// At most 8 sessions exist at once for offers not yet answered, across
// every connection, so that a peer that greets again and again cannot hold
// every descriptor and thread: a new greeting makes the oldest give way,
// its connection closed and its session with it, and its own session waits
// for that place. However a handshake ends, the session it prepared and did
// not connect is closed.
//
// Threads: the listener loop and each handshake run as tasks of their own
// on the shared pool; `avisar` is called from them. `candado` guards the
// current session only and is never held while calling a session; the
// handshakes in progress, the offers not yet answered and the signatures of
// records taken each have a lock of their own.
//
// A record is taken at most once in the host's life, across restarts of the
// server and of the host itself (MemoriaDeFirmas.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Anfitrion/Sesion/MemoriaDeFirmas.h"
#include "Anfitrion/Sesion/OfertasPendientes.h"
#include "Nucleo/Protocolo/Presentacion.h"
#include "Nucleo/Red/Canal.h"
#include "Nucleo/Red/Escucha.h"
#include "Plataforma/Concurrencia/Asincrono.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Cripto/Cripto.h"

namespace zv {

class SesionDelAnfitrion;

// The permission a session cannot do without, as the text the viewer and
// the Mac's user are shown; screen recording is asked about first. None
// when both are granted.
std::optional<std::string> faltaDePermisos();

class Servidor : public std::enable_shared_from_this<Servidor> {
 public:
  struct Aviso {
    struct Conectado {
      std::string visor;
      bool operator==(const Conectado&) const = default;
    };
    struct Fallo {
      std::string texto;
      // The listener's error, when it is the listener that failed.
      std::optional<plataforma::ErrorDeRed> delEscucha = std::nullopt;
      bool operator==(const Fallo&) const = default;
    };
    struct Escuchando {
      bool operator==(const Escuchando&) const = default;
    };
    struct Desconectado {
      bool operator==(const Desconectado&) const = default;
    };

    Aviso(Conectado c) : caso(std::move(c)) {}
    Aviso(Fallo f) : caso(std::move(f)) {}
    Aviso(Escuchando e) : caso(e) {}
    Aviso(Desconectado d) : caso(d) {}

    template <class C>
    const C* como() const noexcept {
      return std::get_if<C>(&caso);
    }
    bool operator==(const Aviso&) const = default;

    std::variant<Conectado, Fallo, Escuchando, Desconectado> caso;
  };
  using Avisar = std::function<void(const Aviso&)>;

  // How long a replaced session keeps running after it was told.
  static constexpr std::chrono::milliseconds esperaDelReemplazo{300};
  // The largest frame a connection that has not yet greeted validly may
  // announce. A greeting is a few hundred bytes (its name is a device's,
  // its description empty): this leaves room for a name of thousands of
  // characters, while each stranger of a full waiting room that stops
  // inside such a frame holds at most this much of it.
  static constexpr std::uint32_t longitudSinPresentarse = 16 * 1024;
  // How long an offer waits for its answer.
  static constexpr std::chrono::seconds plazoParaResponder{30};
  // How many sessions for offers not yet answered exist at once at most.
  // Each holds a few threads and a socket or two for every address it
  // gathers on (about 14 descriptors on a host with three addresses): 8
  // stay well under the 256 descriptors a Mac gives a process by default,
  // beside the strangers waiting and a new viewer.
  static constexpr std::size_t maximoDeOfertas = 8;
  // How many signatures of records taken are remembered at most; while that
  // many can still come back, no new record is taken.
  static constexpr std::size_t maximoDeFirmas = 8192;

  // `escucha` already started; nothing runs until iniciar(). `firmas` is
  // the host's memory of the records taken, which outlives this server;
  // without it, the server remembers them for its own life only.
  static std::shared_ptr<Servidor> crear(plataforma::LlaveSimetrica llave, std::string nombre,
                                         std::unique_ptr<Escucha> escucha, Avisar avisar,
                                         std::shared_ptr<MemoriaDeFirmas> firmas = nullptr);
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  // Starts `tarea` over the listener's events.
  void iniciar();
  // Stops listening, cancels every handshake (closing its connection, so
  // that its pending session closes and a code no longer in force can
  // connect nothing), and closes the current session. Once; any thread.
  void detener();

  // The listener loop (the body of `tarea`).
  plataforma::Asincrono<void> escucharVisores();
  // One connection's handshake.
  plataforma::Asincrono<void> atenderVisor(std::shared_ptr<Canal> canal);
  // A session reported its end.
  void sesionTerminada(const std::shared_ptr<SesionDelAnfitrion>& sesion);
  // Closes a replaced session after the pause, or at once when cancelled.
  static plataforma::Asincrono<void> cerrarMasTarde(std::shared_ptr<SesionDelAnfitrion> sesion);

  // The current session, if any.
  std::shared_ptr<SesionDelAnfitrion> sesionActual() const;
  // The port it listens on, once the listener is up.
  std::optional<std::uint16_t> puerto() const;
  // How many connections wait for their greeting.
  std::size_t sinPresentarse() const;
  // How many signatures of records taken it remembers.
  std::size_t firmasRecordadas() const;
  // How many connections hold an offer that waits for its answer, or is
  // being prepared or waits to be.
  std::size_t ofertasSinRespuesta() const;

  struct Privado {};
  Servidor(Privado, plataforma::LlaveSimetrica llave, std::string nombre, std::unique_ptr<Escucha> escucha,
           Avisar avisar, std::shared_ptr<MemoriaDeFirmas> firmas);

 private:
  // A handshake in progress (its connection), or a delayed close (none).
  struct Trabajo {
    plataforma::Tarea tarea;
    std::shared_ptr<Canal> canal;
  };

  // False when the server is stopping and the work was not started (its
  // connection, if any, closed).
  bool empezar(std::function<plataforma::Asincrono<void>()> cuerpo, std::shared_ptr<Canal> canal);
  // Whether the record may be taken: a viewer's, signed with `llave`, within
  // its time at `ahora`, and not taken before. One reading of the clock
  // serves both checks, so that a record is never judged in time by one
  // second and then, at the next, forgotten as too old to come back.
  bool seToma(const Presentacion& registro, plataforma::Fecha ahora);
  // Notices about a session go up one at a time and only while it is the
  // current one, so that a viewer replaced while it connected is never
  // shown after the one that replaced it.
  void avisarDeLaActual(const std::shared_ptr<SesionDelAnfitrion>& sesion, const Aviso& aviso);
  Presentacion rechazo() const;
  Presentacion falla(const std::string& motivo) const;

  const plataforma::LlaveSimetrica llave;
  const std::string nombre;
  const std::unique_ptr<Escucha> escucha;
  const Avisar avisar;
  const std::shared_ptr<MemoriaDeFirmas> firmas_;
  // Guards `sesion` and `detenido_`.
  mutable std::mutex candado;
  // The current session (the last one whose answer was taken).
  std::shared_ptr<SesionDelAnfitrion> sesion;
  // The listener loop.
  plataforma::Tarea tarea;
  // Set by detener(); no session is taken over after it.
  bool detenido_ = false;

  mutable std::mutex candadoDeTrabajos_;
  bool sinTrabajosNuevos_ = false;
  std::uint64_t siguienteTrabajo_ = 0;
  std::map<std::uint64_t, Trabajo> trabajos_;

  // Held while a notice about a session is checked and sent.
  std::mutex candadoDeAvisos_;

  OfertasPendientes ofertas_{maximoDeOfertas};
};

}  // namespace zv
