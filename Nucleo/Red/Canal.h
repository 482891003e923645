#pragma once
// One signalling connection: TCP framed by Enmarcado, carrying handshake
// records as JSON, one record per message.
//
// Created idle; iniciar() starts it; it reports listo, then each record that
// reads, and ends in exactly one cerrado, after which its stream is finished
// and the connection cancelled. Connection callbacks run on its own serial
// queue and only feed the stream; enviar(), enviarYCerrar() and cerrar() may
// be called from any thread. Releasing a running Canal stops its reports but
// does not cancel the connection: owners end it with cerrar() or
// enviarYCerrar().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Nucleo/Protocolo/Presentacion.h"
#include "Plataforma/Concurrencia/ColaSerial.h"
#include "Plataforma/Concurrencia/Flujo.h"
#include "Plataforma/Red/Conexion.h"
#include "Plataforma/Red/Extremo.h"
#include "Plataforma/Red/Parametros.h"

namespace zv {

// The default signalling port: the host listens here unless the user chose
// another, and a typed address without a port goes here.
inline constexpr std::uint16_t puertoDePresentacion = 47820;

// A new set on every call, for every signalling connection and the listener:
// no TLS; TCP with no-delay and keep-alive after 2 s idle; the framer
// directly above TCP.
plataforma::Parametros parametrosDeRed();

class Canal : public std::enable_shared_from_this<Canal> {
 public:
  struct Evento {
    // One record was received and read.
    struct Presentacion {
      zv::Presentacion presentacion;
      bool operator==(const Presentacion&) const = default;
    };
    // The connection is over; why, or nothing when it ended normally.
    struct Cerrado {
      std::optional<std::string> motivo;
      bool operator==(const Cerrado&) const = default;
    };
    // Established; records can pass.
    struct Listo {
      bool operator==(const Listo&) const = default;
    };

    Evento(Presentacion p) : caso(std::move(p)) {}
    Evento(Cerrado c) : caso(std::move(c)) {}
    Evento(Listo l) : caso(l) {}

    template <class C>
    const C* como() const noexcept {
      return std::get_if<C>(&caso);
    }
    bool operator==(const Evento&) const = default;

    std::variant<Presentacion, Cerrado, Listo> caso;
  };

  struct Direccion {
    std::string anfitrion;
    std::uint16_t puerto;
    bool operator==(const Direccion&) const = default;
  };

  // Always owned through a shared_ptr: its handlers hold it weakly, so one
  // that nothing owns that way would report nothing.
  // A typed address: a host name or address literal, with or without a port.
  static std::shared_ptr<Canal> crear(std::string_view anfitrion);
  // A network endpoint, such as a discovered Bonjour service.
  static std::shared_ptr<Canal> crear(plataforma::Extremo servicio);
  // An existing connection, such as one the listener accepted.
  static std::shared_ptr<Canal> crear(std::shared_ptr<plataforma::Conexion> conexion);
  Canal(const Canal&) = delete;
  Canal& operator=(const Canal&) = delete;

  // "host", "host:port", "[v6]", "[v6]:port"; anything else is a host on
  // the default port.
  static Direccion separar(std::string_view texto);

  // Once, after the consumer is ready (events are buffered in any case).
  void iniciar();
  // Sends the record as one message; nothing is reported back.
  void enviar(const Presentacion& presentacion);
  // Sends it and closes once the network has taken it.
  void enviarYCerrar(const Presentacion& presentacion);
  // The stream then reports cerrado without a reason, also when the Canal
  // was never started.
  void cerrar();
  // The largest record this end accepts from the next frame header on (at
  // most Enmarcado::longitudMaxima, the default); a longer one announced
  // ends the connection at its header. Set before iniciar(), it holds from
  // the first byte.
  void fijarLongitudMaxima(std::uint32_t bytes);
  // The peer's address or host name without the port; for another kind of
  // endpoint, its description.
  std::string direccionRemota() const;

  // One consumer; finishes after the first cerrado.
  plataforma::Flujo<Evento> eventos;
  plataforma::Flujo<Evento>::Continuacion continuacion;
  const std::shared_ptr<plataforma::Conexion> conexion;
  const plataforma::ColaSerial cola;

 private:
  Canal(std::shared_ptr<plataforma::Conexion> conexion,
        std::pair<plataforma::Flujo<Evento>, plataforma::Flujo<Evento>::Continuacion> flujo);
  static plataforma::Extremo extremoDe(std::string_view anfitrion);
  void recibir();
  void terminar(std::optional<std::string> motivo);
  // The record as JSON.
  static std::vector<std::uint8_t> codificar(const Presentacion& presentacion);
  static plataforma::ContextoDeContenido contextoDeEnvio();
};

}  // namespace zv
