#pragma once
// NWProtocolFramer: a custom message protocol placed directly above TCP.
// A framer implementation cuts the received byte stream into messages and
// frames outgoing messages; the connection drives it through an instance
// (InstanciaDeEnmarcador.h), one per connection, on the connection's own
// serial context.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zv::plataforma {

class InstanciaDeEnmarcador;
class MensajeDeEnmarcador;

// What a framer implements. Called one at a time per connection.
class ImplementacionDeEnmarcador {
 public:
  enum class ResultadoDeInicio { listo, marcaraListo };

  virtual ~ImplementacionDeEnmarcador() = default;
  virtual ResultadoDeInicio iniciar(InstanciaDeEnmarcador& instancia) = 0;
  // Called when new bytes arrive. Returns how many buffered bytes it needs
  // before it wants to be called again (0: whenever something arrives).
  virtual std::size_t manejarEntrada(InstanciaDeEnmarcador& instancia) = 0;
  // Called for each message the application sends.
  virtual void manejarSalida(InstanciaDeEnmarcador& instancia, const MensajeDeEnmarcador& mensaje,
                             std::size_t longitudDelMensaje, bool esCompleto) = 0;
  virtual void despertar(InstanciaDeEnmarcador& instancia) = 0;
  // True when it agrees to stop at once.
  virtual bool detener(InstanciaDeEnmarcador& instancia) = 0;
  virtual void limpiar(InstanciaDeEnmarcador& instancia) = 0;
};

// The framer as a protocol: its label and how to make one per connection.
class DefinicionDeEnmarcador {
 public:
  using Fabrica = std::function<std::unique_ptr<ImplementacionDeEnmarcador>(InstanciaDeEnmarcador&)>;

  DefinicionDeEnmarcador(std::string etiqueta, Fabrica fabrica)
      : etiqueta_(std::move(etiqueta)), fabrica_(std::move(fabrica)) {}

  const std::string& etiqueta() const noexcept { return etiqueta_; }
  std::unique_ptr<ImplementacionDeEnmarcador> crear(InstanciaDeEnmarcador& instancia) const {
    return fabrica_(instancia);
  }

 private:
  std::string etiqueta_;
  Fabrica fabrica_;
};

// A message of a framer's protocol: marks what a framer delivers and, in an
// outgoing content context, which framer a sent message is meant for. It
// may carry values by key from the application to its framer, which reads
// them when it frames the message (a setting of the connection, say).
class MensajeDeEnmarcador {
 public:
  explicit MensajeDeEnmarcador(std::shared_ptr<const DefinicionDeEnmarcador> definicion)
      : definicion_(std::move(definicion)) {}
  const std::shared_ptr<const DefinicionDeEnmarcador>& definicion() const noexcept { return definicion_; }

  void fijar(std::string clave, std::int64_t valor) { valores_[std::move(clave)] = valor; }
  std::optional<std::int64_t> valor(std::string_view clave) const {
    const auto v = valores_.find(clave);
    if (v == valores_.end()) return std::nullopt;
    return v->second;
  }

  // Messages of one framer are alike whatever values they carry.
  bool operator==(const MensajeDeEnmarcador& otro) const noexcept { return definicion_ == otro.definicion_; }

 private:
  std::shared_ptr<const DefinicionDeEnmarcador> definicion_;
  std::map<std::string, std::int64_t, std::less<>> valores_;
};

}  // namespace zv::plataforma
