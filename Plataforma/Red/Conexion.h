#pragma once
// NWConnection: one TCP connection, framed by the framer of its parameters.
//
// Created idle; iniciar() starts it on the owner's serial queue, where every
// state change, received message and send completion is delivered, in
// order. The state goes preparando -> listo, or to esperando (cannot reach
// the peer; not retried) or fallido, each with the error; cancelar() ends it
// in cancelado, reported once, after which nothing else is reported but the
// completions of operations still pending (with ECANCELED). All members may
// be called from any thread. A started connection keeps itself alive until
// it is cancelled or its peer has closed; dropping the handle cancels nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Red/Enmarcador.h"
#include "Plataforma/Red/ErrorDeRed.h"
#include "Plataforma/Red/Extremo.h"
#include "Plataforma/Red/Parametros.h"

namespace zv::plataforma {

// NWConnection.ContentContext: how a message is sent, or what came with one.
struct ContextoDeContenido {
  std::string identificador;
  std::uint64_t expiracion = 0;  // milliseconds; 0: never
  double prioridadRelativa = 0.5;
  bool esFinal = false;  // the last message in this direction
  std::vector<MensajeDeEnmarcador> metadatos;

  static ContextoDeContenido mensajePorDefecto() { return {"", 0, 0.5, false, {}}; }
  static ContextoDeContenido mensajeFinal() { return {"", 0, 0.5, true, {}}; }
};

struct EstadoDeConexion {
  enum class Caso { configurando, preparando, listo, esperando, fallido, cancelado };
  Caso caso = Caso::configurando;
  std::optional<ErrorDeRed> error;  // with esperando and fallido

  bool operator==(const EstadoDeConexion&) const = default;
};

class Conexion {
 public:
  using ManejadorDeEstado = std::function<void(const EstadoDeConexion&)>;
  // (content, its context, whether it completes a message, error). An empty
  // message comes as empty content; the end of the peer's data comes without
  // content with the final context. Messages that came whole before the
  // framer failed are still handed out; the failure follows them.
  using AlRecibir = std::function<void(std::optional<std::vector<std::uint8_t>> contenido,
                                       std::optional<ContextoDeContenido> contexto, bool esCompleto,
                                       std::optional<ErrorDeRed> error)>;
  // Called once the bytes are handed to the network, or with the error.
  using AlProcesarEnvio = std::function<void(std::optional<ErrorDeRed> error)>;

  // To a host and port (the name is resolved) or to a Bonjour service.
  static std::shared_ptr<Conexion> crear(Extremo extremo, Parametros parametros);
  ~Conexion();
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  // The remote end: as given, or the peer's address for an accepted one.
  const Extremo& extremo() const noexcept;
  EstadoDeConexion estado() const;

  // Input that has come but not yet as a whole message (part of a header,
  // or of a message), and the memory held for it, as of the last read.
  // Between reads a connection holds no read buffer, so this is all the
  // memory an idle or stalled peer's bytes cost.
  struct EntradaRetenida {
    std::size_t bytes = 0;
    std::size_t memoria = 0;
  };
  EntradaRetenida entradaRetenida() const;

  // Before iniciar().
  void fijarManejadorDeEstado(ManejadorDeEstado manejador);
  void iniciar(ColaSerial cola);
  // Asks for the next complete message (or the next chunk without a
  // framer). Requests are served in order.
  void recibirMensaje(AlRecibir alRecibir);
  // Sends one message; without a completion nothing is reported back.
  void enviar(std::optional<std::vector<std::uint8_t>> contenido, ContextoDeContenido contexto, bool esCompleto,
              AlProcesarEnvio alProcesar = {});
  void cancelar();

  struct Interno;
  explicit Conexion(std::shared_ptr<Interno> i) : i_(std::move(i)) {}

 private:
  std::shared_ptr<Interno> i_;
};

}  // namespace zv::plataforma
