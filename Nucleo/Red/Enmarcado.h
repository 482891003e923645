#pragma once
// The signalling framer: cuts the TCP stream of a signalling connection into
// messages and frames what is sent. Each message is its length as a 4-byte
// big-endian number, then that many bytes; a receiver takes at most 32 MiB
// per message, or less while its owner says so (a host lowers it until the
// peer has shown it knows the pairing code). Its one piece of state is that
// limit; the connection calls it on its own queue.

#include <cstdint>
#include <memory>
#include <string_view>

#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Plataforma/Red/Enmarcador.h"
#include "Plataforma/Red/InstanciaDeEnmarcador.h"

namespace zv {

class Enmarcado final : public plataforma::ImplementacionDeEnmarcador {
 public:
  // The protocol's name: the pairing key's salt word, one value for both.
  static constexpr std::string_view etiqueta = CodigoDeEmparejamiento::palabraDeSal;
  // The largest payload a receiver accepts (0x2000000 bytes).
  static constexpr std::uint32_t longitudMaxima = 32 * 1024 * 1024;
  // The key of a framer message that sets this connection's limit (at most
  // longitudMaxima) from the next header on; such a message carries no
  // bytes and puts nothing on the wire.
  static constexpr std::string_view claveDeLongitudMaxima = "longitudMaxima";

  // Made once per process on first use, thread-safe.
  static const std::shared_ptr<const plataforma::DefinicionDeEnmarcador>& definicion();

  explicit Enmarcado(plataforma::InstanciaDeEnmarcador&) {}

  ResultadoDeInicio iniciar(plataforma::InstanciaDeEnmarcador&) override { return ResultadoDeInicio::listo; }
  std::size_t manejarEntrada(plataforma::InstanciaDeEnmarcador& instancia) override;
  void manejarSalida(plataforma::InstanciaDeEnmarcador& instancia, const plataforma::MensajeDeEnmarcador& mensaje,
                     std::size_t longitudDelMensaje, bool esCompleto) override;
  void despertar(plataforma::InstanciaDeEnmarcador&) override {}
  bool detener(plataforma::InstanciaDeEnmarcador&) override { return true; }
  void limpiar(plataforma::InstanciaDeEnmarcador&) override {}

 private:
  std::uint32_t limite_ = longitudMaxima;
};

}  // namespace zv
